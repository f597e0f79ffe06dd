#pragma once

/** Services that the start-up steps make once their subsystems are in the build. Until then
    their steps start nothing and their members of CoreContext stay empty, which every reader
    treats as "not available now". The issue that builds one removes its line here and
    includes the real class in CoreContext.cpp. */

#define SV_PENDING_SERVICE(ClassName)                                                                                  \
    class ClassName                                                                                                    \
    {                                                                                                                  \
    public:                                                                                                            \
        virtual ~ClassName() = default;                                                                                \
    };

SV_PENDING_SERVICE (ProductImageFileLookup)         // cover images of products and items
SV_PENDING_SERVICE (PreviewDownloadLinkCache)       // the preview link cache thread

#undef SV_PENDING_SERVICE

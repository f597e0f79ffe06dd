#include "ServerQueue/ServerQueueActionCreateItem.h"

#include "Databases/Items/CloudItem.h"
#include "Databases/LocalSampleDatabase.h"
#include "SvAttribs.h"

ServerQueueActionCreateItem::ServerQueueActionCreateItem (const CloudItem& item, const std::vector<juce::Uuid>& tagIds,
                                                          LocalSampleDatabase& db)
    : directory (item.isDirectory()),
      fileName (item.getFileName()),
      uuid (item.getUuid()),
      parentUuid (item.getParentUuid()),
      tags (tagIds),
      database (db)
{
    sha256 = item.getAttribute (SvAttribs::sha256);
    if (! directory)
        if (const auto donor = item.getAttribute (SvAttribs::donorFile); juce::File::isAbsolutePath (donor))
            localFile = juce::File (donor);

    if (item.isValid())
        for (const auto& [name, value] : db.getAllItemAttributes (item.getRowId()))
            if (! name.startsWithChar ('_'))
                attributes[name] = value.toString();

    // The tempo lives in the row, not among the attributes.
    if (const auto bpm = item.getAttribute (SvAttribs::bpm); bpm.getDoubleValue() != 0.0)
        attributes[SvAttribs::bpm.toString()] = bpm;

    attributes.erase (SvAttribs::sha256.toString());
}

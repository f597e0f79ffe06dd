/*
 * Narrows the stored match version to 1 or 2; without app options it answers 2.
 */
#include "PagedDownloadKinds.h"

#include "Settings/SvOptions.h"
#include "SvOptionKeys.h"

namespace Sv
{
int getIntelligentMatchVersion()
{
    auto* options = getAppOptionsIfExists();
    if (options == nullptr)
        return 2;
    return (int) (*options)[optionIntelligentMatchVersion] == 1 ? 1 : 2;
}
} // namespace Sv

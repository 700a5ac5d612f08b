#include "utils/Build/Toolset.h"

#include "utils/Build/BuildJob.h"
#include "utils/Build/BuildJobItemMSVS.h"

#include <tuple>

namespace Quarn::Utils::Build
{
Toolset Toolset::of(const BuildJob& job)
{
    return {job.getVisualStudioName(), job.getVisualStudioVersion(), job.getTargetArchitecture(),
            job.getVCToolsVersion(), job.getWindowsSDKVersion()};
}

Toolset Toolset::of(const BuildJobItemMSVS& item)
{
    return {item.getVisualStudioName(), item.getVisualStudioVersion(), item.getTargetArchitecture(),
            item.getVCToolsVersion(), item.getWindowsSDKVersion()};
}

bool Toolset::operator==(const Toolset& other) const
{
    return std::tie(visualStudioName, visualStudioVersion, targetArchitecture, vcToolsVersion,
                    windowsSDKVersion) == std::tie(other.visualStudioName, other.visualStudioVersion,
                                                   other.targetArchitecture, other.vcToolsVersion,
                                                   other.windowsSDKVersion);
}
} // namespace Quarn::Utils::Build

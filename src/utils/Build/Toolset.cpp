/*
 * Compares two toolsets field by field.
 */
#include "utils/Build/Toolset.h"

#include <tuple>

namespace Quarn::Utils::Build
{
bool Toolset::operator==(const Toolset& other) const
{
    // std::tie compares all five strings and is equal only when each one matches exactly, case
    // included.
    return std::tie(visualStudioName, visualStudioVersion, targetArchitecture, vcToolsVersion,
                    windowsSDKVersion) == std::tie(other.visualStudioName, other.visualStudioVersion,
                                                   other.targetArchitecture, other.vcToolsVersion,
                                                   other.windowsSDKVersion);
}
} // namespace Quarn::Utils::Build

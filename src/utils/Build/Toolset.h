#pragma once

// The five values that pick a toolset for a build: the Visual Studio
// installation (name and version), the target architecture, the VC tools
// version and the Windows SDK version. They travel together from the build's
// environment to its jobs and to the compiler run.

#include <string>

namespace Quarn::Utils::Build
{
class BuildJob;
class BuildJobItemMSVS;

struct Toolset
{
    std::string visualStudioName;
    std::string visualStudioVersion;
    std::string targetArchitecture;
    std::string vcToolsVersion;
    std::string windowsSDKVersion;

    // The values a job or an item carries.
    static Toolset of(const BuildJob& job);
    static Toolset of(const BuildJobItemMSVS& item);

    bool operator==(const Toolset& other) const;
    bool operator!=(const Toolset& other) const { return !(*this == other); }
};
} // namespace Quarn::Utils::Build

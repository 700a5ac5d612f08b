#pragma once

// The five values that pick a toolset for a build: the Visual Studio
// installation (name and version), the target architecture, the VC tools
// version and the Windows SDK version. They travel together from the build's
// environment to its jobs and to the compiler run; a job and each of its
// items hold them as one member.

#include <string>

namespace Quarn::Utils::Build
{
struct Toolset
{
    std::string visualStudioName;
    std::string visualStudioVersion;
    std::string targetArchitecture;
    std::string vcToolsVersion;
    std::string windowsSDKVersion;

    bool operator==(const Toolset& other) const;
    bool operator!=(const Toolset& other) const { return !(*this == other); }
};
} // namespace Quarn::Utils::Build

#pragma once

#include "support/TempTree.h"

#include <string>
#include <vector>

namespace Quarn::TestSupport
{
// One stand-in Visual Studio installation, as the install step lays it out.
struct ToolchainLayout
{
    std::string year = "2022";
    std::string edition = "BuildTools";
    std::string channel; // empty: VisualStudio.<major>.Release of the year
    std::vector<std::string> toolsVersions{"14.38.33130"};
    std::vector<std::string> sdkVersions{"10.0.22621.0"};
    std::string instanceId;                     // empty: derived from year and edition
    std::string binDirectory = "opt/Quarn/bin"; // below the tree; empty: no get-vcvarsall.bat
};

// Lays the toolchain stand-in out below the tree's program-files folder
// (<root>/opt) with toolchain/lay-out-toolchain.sh; a second call adds another
// installation, toolset or SDK. Fails the test when the script fails.
void layOutToolchain(const TempTree& tree, const ToolchainLayout& layout = {});

// <root>/opt/Microsoft Visual Studio/<year>/<edition>
std::string toolchainInstallationPath(const TempTree& tree, const ToolchainLayout& layout = {});
// The cl.exe stand-in of the layout's first tools version for x64 or x86.
std::string toolchainClExe(const TempTree& tree, const ToolchainLayout& layout = {},
                           const std::string& architecture = "x64");
// The folder of the programs (the layout's binDirectory below the tree).
std::string toolchainBinDirectory(const TempTree& tree, const ToolchainLayout& layout = {});
} // namespace Quarn::TestSupport

/*
 * Lays out a toolchain tree for a test by running toolchain/lay-out-toolchain.sh under bash
 * against the tree's opt folder, and derives the paths that layout yields. The path helpers only
 * build strings from the tree and the ToolchainLayout; they assume the script's layout, so
 * layOutToolchain runs before a test uses what they name.
 */
#include "support/ToolchainTree.h"

#include "platform/Process.h"

#include <gtest/gtest.h>

namespace Quarn::TestSupport
{
void layOutToolchain(const TempTree& tree, const ToolchainLayout& layout)
{
    std::vector<std::string> arguments{std::string(QUARN_SOURCE_DIR) + "/toolchain/lay-out-toolchain.sh",
                                       "--program-files",
                                       tree.path("opt"),
                                       "--cl-exe",
                                       QUARN_CL_STANDIN,
                                       "--year",
                                       layout.year,
                                       "--edition",
                                       layout.edition};
    // Optional settings are passed only when set, leaving the script its own defaults; each tools
    // and SDK version becomes a repeated option of its own.
    if (!layout.binDirectory.empty())
        arguments.insert(arguments.end(), {"--bin", toolchainBinDirectory(tree, layout)});
    if (!layout.channel.empty())
        arguments.insert(arguments.end(), {"--channel", layout.channel});
    if (!layout.instanceId.empty())
        arguments.insert(arguments.end(), {"--instance-id", layout.instanceId});
    for (const std::string& version : layout.toolsVersions)
        arguments.insert(arguments.end(), {"--tools-version", version});
    for (const std::string& version : layout.sdkVersions)
        arguments.insert(arguments.end(), {"--sdk-version", version});
    Platform::ProcessResult result = Platform::runProcess("/bin/bash", arguments);
    // ASSERT_EQ in a void function only returns from it; the calling test goes on unless it, or
    // gtest's SetUp handling, checks for the fatal failure.
    ASSERT_EQ(result.exitCode, 0) << result.output;
}

std::string toolchainInstallationPath(const TempTree& tree, const ToolchainLayout& layout)
{
    return tree.path("opt/Microsoft Visual Studio/" + layout.year + "/" + layout.edition);
}

std::string toolchainClExe(const TempTree& tree, const ToolchainLayout& layout,
                           const std::string& architecture)
{
    // Requires a non-empty toolsVersions, since it reads front(); the default layout gives
    // .../VC/Tools/MSVC/14.38.33130/bin/Hostx64/x64/cl.exe.
    return toolchainInstallationPath(tree, layout) + "/VC/Tools/MSVC/" + layout.toolsVersions.front() +
           "/bin/Hostx64/" + architecture + "/cl.exe";
}

std::string toolchainBinDirectory(const TempTree& tree, const ToolchainLayout& layout)
{
    return tree.path(layout.binDirectory);
}
} // namespace Quarn::TestSupport

#pragma once

#include <string>
#include <vector>

namespace Quarn::TestSupport
{
// The response file MSBuild writes first for a project: <project>/cl.command.1.rsp.
std::string firstResponseFile(const std::string& project);

// The arguments of the MSBuild stand-in (QUARN_MSBUILD_STANDIN) for one build,
// as MSBuild runs the hook: the hook's program, the project folder it runs in,
// the response file it writes there (the project's first one when none is
// given), each variable ("NAME=value") it sets for the hook, then after "--"
// the compiler's arguments (options and sources).
std::vector<std::string> msbuildStandInArguments(const std::string& hook, const std::string& project,
                                                 const std::vector<std::string>& compilerArguments,
                                                 const std::vector<std::string>& variables = {},
                                                 const std::string& responseFile = "");
} // namespace Quarn::TestSupport

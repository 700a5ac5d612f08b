#pragma once

// Plays MSBuild's part for one compiler invocation of a project: writes the
// response file (UTF-16LE with a byte-order mark; the options on one line, each
// source on a line of its own, CR LF line ends), sets the environment of a
// Visual Studio build, starts "<hook> @<response file>" in the project
// directory, passes the hook's standard output on, and reports the build failed
// when the hook fails or its output holds an error line.

#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace Quarn::Tools
{
struct MsBuildInvocation
{
    std::string hook;             // the hook's executable (quarn-cl_x64)
    std::string projectDirectory; // the hook's current directory
    std::string responseFile;     // where the response file is written
    std::vector<std::string> options;
    std::vector<std::string> sources;
    // VisualStudioVersion, VCToolsVersion, WindowsSDKVersion, VSCMD_ARG_TGT_ARCH
    // and TRACKER_INTERMEDIATE; set ones replace the defaults, empty ones are left out.
    std::map<std::string, std::string> environment;
};

struct MsBuildResult
{
    int hookExitCode = -1;
    std::string output; // the hook's standard output
    bool failed = true;
};

// The environment MSBuild and the developer prompt give a 64-bit build of the
// stand-in toolset.
std::map<std::string, std::string> defaultBuildEnvironment();
// The response file's bytes for the options and sources.
std::string responseFileBytes(const std::vector<std::string>& options,
                              const std::vector<std::string>& sources);
// Runs the invocation; the hook's standard output is copied to `echo` as it comes.
MsBuildResult runMsBuild(const MsBuildInvocation& invocation, std::ostream& echo);
} // namespace Quarn::Tools

/*
 * Runs a build hook as MSBuild runs cl.exe. runMsBuild writes the options and sources into a
 * UTF-16 response file and starts the hook in the project directory with "@" and that file's path.
 * The environment is defaultBuildEnvironment overlaid by the invocation's own variables. The
 * hook's output is collected and echoed, and the build fails on a nonzero exit code or an error
 * line.
 */
#include "MsBuildStandin.h"

#include "utils/Build/CompilerOutput.h"

#include <Poco/File.h>
#include <Poco/FileStream.h>
#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>
#include <Poco/UnicodeConverter.h>

namespace Quarn::Tools
{
namespace
{
// An argument with a blank is quoted, as MSBuild writes it.
std::string responseFileArgument(const std::string& argument)
{
    // Example: a b is passed on as "a b" in quotes; an argument that already holds a quote is left
    // as written.
    if (argument.find(' ') == std::string::npos || argument.find('"') != std::string::npos)
        return argument;
    return "\"" + argument + "\"";
}
} // namespace

std::map<std::string, std::string> defaultBuildEnvironment()
{
    return {
        {"VisualStudioVersion", "17.0"},
        {"VCToolsVersion", "14.38.33130"},
        {"WindowsSDKVersion", "10.0.22621.0\\"},
        {"VSCMD_ARG_TGT_ARCH", "x64"},
    };
}

std::string responseFileBytes(const std::vector<std::string>& options,
                              const std::vector<std::string>& sources)
{
    std::string text;
    for (const std::string& option : options)
        text += (text.empty() ? "" : " ") + responseFileArgument(option);
    for (const std::string& source : sources)
        text += "\r\n" + responseFileArgument(source);
    text += "\r\n";

    Poco::UTF16String wide;
    Poco::UnicodeConverter::convert(text, wide);
    // A little-endian byte-order mark comes first, then each UTF-16 unit low byte first, the form
    // ClStandin::expandResponseFiles decodes.
    std::string bytes("\xFF\xFE", 2);
    for (const Poco::UTF16Char unit : wide)
    {
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>((unit >> 8) & 0xFF));
    }
    return bytes;
}

MsBuildResult runMsBuild(const MsBuildInvocation& invocation, std::ostream& echo)
{
    {
        // The stream closes at the end of this block, so the file is complete before the hook
        // reads it.
        Poco::FileOutputStream stream(invocation.responseFile, std::ios::binary | std::ios::trunc);
        stream << responseFileBytes(invocation.options, invocation.sources);
    }
    std::map<std::string, std::string> variables = defaultBuildEnvironment();
    for (const auto& [name, value] : invocation.environment)
        variables[name] = value;
    Poco::Process::Env environment;
    // A variable with an empty value is left out, so an invocation can drop a default by giving it
    // an empty value.
    for (const auto& [name, value] : variables)
        if (!value.empty())
            environment[name] = value;

    MsBuildResult result;
    Poco::Pipe outputPipe;
    Poco::ProcessHandle handle =
        Poco::Process::launch(invocation.hook, {"@" + invocation.responseFile}, invocation.projectDirectory,
                              nullptr, &outputPipe, nullptr, environment);
    Poco::PipeInputStream output(outputPipe);
    char buffer[8192];
    // read fails on a short last block, but gcount still counts its bytes, so they are kept before
    // the loop ends.
    while (output.read(buffer, sizeof(buffer)) || output.gcount() > 0)
    {
        result.output.append(buffer, static_cast<size_t>(output.gcount()));
        echo.write(buffer, output.gcount());
        echo.flush();
    }
    result.hookExitCode = handle.wait();
    result.failed = result.hookExitCode != 0 || Utils::Build::CompilerOutput::hasErrorLine(result.output);
    return result;
}
} // namespace Quarn::Tools

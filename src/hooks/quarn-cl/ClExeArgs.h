#pragma once

// The response file of one compiler invocation, as MSBuild writes it (UTF-16
// little-endian after a byte-order mark), split once into arguments with the
// Windows C run-time rules (Platform::splitCommandLines: quotes group anywhere in
// an argument and are removed) and divided into the source files to compile and
// the options common to all of them. The arguments stay a list from here on:
// each reaches the compiler as one argument of its argv.

#include <Poco/UTFString.h>

#include <string>
#include <vector>

namespace Quarn::Hook
{
class ClExeArgs
{
public:
    explicit ClExeArgs(const std::string& responseFilePath);

    // Reads and divides the file. False only when it cannot be read or holds no
    // text; true also when it names no source file.
    bool parse();

    std::vector<std::string> getSourceFiles() const { return sourceFiles; }
    std::vector<std::string> getOptions() const { return options; }
    std::vector<std::string> getArgs() const { return args; }
    std::string getText() const { return text; }
    Poco::UTF16String getWideText() const { return wideText; }
    // The options and the source file at the index as one line, for logs
    // (Platform::joinCommandLine).
    std::string getCommandLine(size_t sourceIndex) const;

    // The options of the environment variables CL (before) and _CL_ (after)
    // around the own options, each value split as a command line, as the
    // compiler driver applies them.
    static std::vector<std::string> withEnvironmentOptions(const std::vector<std::string>& options,
                                                           const std::string& clValue,
                                                           const std::string& clAfterValue);
    // Appends each argument to the sources or the options. A source has the
    // extension ".cpp", ".cxx", ".cc" or ".c" (any letter case) and does not begin
    // with "-"; one that begins with "/" is a source only when it is a path below
    // an existing directory of the root (isRootPath), whether or not the file
    // exists, so that the compiler reports a missing one; otherwise it is an
    // option. Both are stored unchanged.
    static void splitSourcesAndOptions(const std::vector<std::string>& arguments,
                                       std::vector<std::string>& sources, std::vector<std::string>& options);
    static bool hasSourceExtension(const std::string& path);
    // True for "/<first>/..." where /<first> is an existing directory
    // ("/opt/src/a.cpp"), the rule the toolset's compiler driver applies too.
    static bool isRootPath(const std::string& argument);

private:
    std::string responseFilePath;
    std::string text;
    Poco::UTF16String wideText;
    std::vector<std::string> args;
    std::vector<std::string> sourceFiles;
    std::vector<std::string> options;
};
} // namespace Quarn::Hook

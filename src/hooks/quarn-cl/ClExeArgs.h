#pragma once

// The response file of one compiler invocation, as MSBuild writes it (UTF-16
// little-endian after a byte-order mark), divided into the source files to
// compile and the options common to all of them.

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
    // The options joined with single blanks, a blank and the source file at the index.
    std::string getCommandLine(size_t sourceIndex) const;
    // The options joined with single blanks, a blank and the quoted name.
    std::string getCommandLine(const std::string& sourceFileName) const;

    // Splits the text into arguments: blanks and line ends separate them, double
    // quotes group them (the quotes stay).
    static std::vector<std::string> splitArgs(const std::string& text);
    // Appends each argument to the sources or the options. A source has the
    // extension ".cpp", ".cxx", ".cc" or ".c" (any letter case) and does not begin
    // with "-"; one that begins with "/" is a source only when it is a path below
    // an existing directory of the root (isRootPath), whether or not the file
    // exists, so that the compiler reports a missing one; otherwise it is an
    // option. Sources are stored without their quotes, options unchanged.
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

/*
 * Checks how an argument list becomes one command-line string and how such a string splits back
 * into arguments, including the splitting of response-file text. Each commandLineCases row feeds
 * three tests. joinCommandLine must build the expected line, and splitCommandLine must turn that
 * line into the expected argv. A real child started through printf must also receive the original
 * arguments. splitCases and responseFileCases test splitting alone.
 */
#include "platform/ProcessCommandLine.h"
#include "platform/Process.h"

#include <gtest/gtest.h>

using namespace Quarn::Platform;

namespace
{
// One row holds the arguments given, the line join must build and the argv split must recover.
// argv differs from arguments where an argument already holds quotes: join passes it through as
// is, and the split then reads those quotes under the Windows rules.
struct CommandLineCase
{
    const char* what;
    std::vector<std::string> arguments;
    std::string line;
    std::vector<std::string> argv; // what the child receives
};

// In the trailing-backslash row the argument holds a blank, so join wraps it in quotes. It doubles
// the final backslash so that the closing quote is not escaped, and splitting halves the pair back
// to one. Backslashes before no quote stay literal in both directions.
const std::vector<CommandLineCase> commandLineCases = {
    {"plain words", {"/c", "a.cpp"}, "/c a.cpp", {"/c", "a.cpp"}},
    {"blank quoted", {"with blank"}, "\"with blank\"", {"with blank"}},
    {"tab quoted", {"with\ttab"}, "\"with\ttab\"", {"with\ttab"}},
    {"empty arguments vanish", {"", "x", ""}, " x ", {"x"}},
    {"argument with quotes kept as is", {"/DNAME=\"a b\""}, "/DNAME=\"a b\"", {"/DNAME=a b"}},
    {"quotes in an argument split it as on Windows",
     {"say \"hi there\""},
     "say \"hi there\"",
     {"say", "hi there"}},
    {"backslashes without quote are literal", {"C:\\dir\\sub\\"}, "C:\\dir\\sub\\", {"C:\\dir\\sub\\"}},
    {"trailing backslash of a quoted argument survives",
     {"/FoC:\\work dir\\x64\\"},
     "\"/FoC:\\work dir\\x64\\\\\"",
     {"/FoC:\\work dir\\x64\\"}},
    {"escaped quote", {"a\\\"b"}, "a\\\"b", {"a\"b"}},
    {"even backslashes before a quote", {"a\\\\\"b c\""}, "a\\\\\"b c\"", {"a\\b c"}},
    {"vcvarsall path with blanks",
     {"/opt/Microsoft Visual Studio/2022/BuildTools/VC/Auxiliary/Build/vcvarsall.bat", "x64", "10.0.22621.0",
      "-vcvars_ver=14.38.33130"},
     "\"/opt/Microsoft Visual Studio/2022/BuildTools/VC/Auxiliary/Build/vcvarsall.bat\" x64 10.0.22621.0 "
     "-vcvars_ver=14.38.33130",
     {"/opt/Microsoft Visual Studio/2022/BuildTools/VC/Auxiliary/Build/vcvarsall.bat", "x64", "10.0.22621.0",
      "-vcvars_ver=14.38.33130"}},
};

struct SplitCase
{
    std::string line;
    std::vector<std::string> argv;
};

// An empty or blank-only line gives no arguments, while a quoted empty string gives one empty
// argument. Two quotes in a row inside quotes yield one literal quote, and an unclosed quote runs
// to the end of the line. Four backslashes before a quote become two, and the quote then opens a
// quoted part.
const std::vector<SplitCase> splitCases = {
    {"", {}},
    {"   \t ", {}},
    {"\"\"", {""}},
    {"a \"\" b", {"a", "", "b"}},
    {"\"a\"\"b\"", {"a\"b"}},
    {"\"open quote to the end", {"open quote to the end"}},
    {"x\"y z\"w", {"xy zw"}},
    {"\\\\\\\\\"a b\"", {"\\\\a b"}},
    {"trailing\\", {"trailing\\"}},
};
} // namespace

TEST(ProcessCommandLine, JoinAndSplitFollowTheWindowsRules)
{
    for (const CommandLineCase& c : commandLineCases)
    {
        SCOPED_TRACE(c.what);
        // The joined line is checked before it is split, so a failure shows which direction broke.
        std::string line = joinCommandLine(c.arguments);
        EXPECT_EQ(line, c.line);
        EXPECT_EQ(splitCommandLine(line), c.argv);
    }
}

TEST(ProcessCommandLine, SplitFollowsTheRunTimeRules)
{
    for (const SplitCase& c : splitCases)
    {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(splitCommandLine(c.line), c.argv);
    }
}

TEST(ProcessCommandLine, ChildReceivesTheArgumentsUnchanged)
{
    // printf prints each argument it receives on its own line, marked. Quotes,
    // blanks, backslashes and empty arguments reach it exactly as given.
    for (const CommandLineCase& c : commandLineCases)
    {
        SCOPED_TRACE(c.what);
        // printf reuses its format for every remaining argument, so each argument comes out as one
        // bracketed line. The backslash-n is passed as two characters, and printf turns it into a
        // newline.
        std::vector<std::string> arguments{"[%s]\\n"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        std::string expected;
        // An empty argument gives an empty bracket pair, so an empty argument lost on the way
        // shows up as a missing line.
        for (const std::string& argument : c.arguments)
            expected += "[" + argument + "]\n";
        ProcessResult result = runProcess("printf", arguments);
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_EQ(result.output, expected);
    }
}

namespace
{
// Response file texts as MSBuild writes them (options on one line, each source
// on a line of its own), split as the compiler driver splits them.
const std::vector<SplitCase> responseFileCases = {
    {"/c /I\"/p/include dir\" /W3\r\na.cpp\r\n", {"/c", "/I/p/include dir", "/W3", "a.cpp"}},
    {"/Fo\"x64\\Release Static\\\\\" /Fd\"x64\\Release Static\\vc143.pdb\"",
     {"/Fox64\\Release Static\\", "/Fdx64\\Release Static\\vc143.pdb"}},
    {"/D\"NAME=a b\" /D\"TEXT=\\\"q\\\"\" /FI\"a b.h\"", {"/DNAME=a b", "/DTEXT=\"q\"", "/FIa b.h"}},
    {"\"/DX=1 /Fo/tmp/ b.cpp\"", {"/DX=1 /Fo/tmp/ b.cpp"}},
    {"/c \"unclosed\r\nnext.cpp", {"/c", "unclosed", "next.cpp"}},
    {"a.cpp\nb.cpp\r\n\r\n  \"c d.cpp\"  \n", {"a.cpp", "b.cpp", "c d.cpp"}},
    {"/Yc\"pch.h\" /Fp\"out dir/p.pch\"", {"/Ycpch.h", "/Fpout dir/p.pch"}},
    {"", {}},
};
} // namespace

TEST(ProcessCommandLine, ResponseFileSplitsEachLineWithTheRunTimeRules)
{
    for (const SplitCase& c : responseFileCases)
    {
        SCOPED_TRACE(c.line);
        // splitCommandLines treats line ends as separators. In the unclosed-quote row, the quote
        // opened on the first line ends at its CR LF, so next.cpp comes out as an argument of its
        // own.
        EXPECT_EQ(splitCommandLines(c.line), c.argv);
    }
}

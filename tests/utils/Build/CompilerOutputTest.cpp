/*
 * Checks CompilerOutput's static text helpers: which lines count as errors, removing FileTracker
 * lines, trimming one CRLF, recognising a permission-denied C1083, and echoing text so parallel
 * writers never split each other's lines.
 */
#include "utils/Build/CompilerOutput.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>
#include <vector>

using namespace Quarn::Utils::Build;

// These forms count as errors: path(line): error CODE, path(line,col): error:, and origin : fatal
// error. A warning, a file name containing error, a count of errors and the bare word are not.
TEST(CompilerOutputTest, ErrorLinesInTheFormsMsBuildRecognises)
{
    struct Case
    {
        const char* output;
        bool error;
    } cases[] = {
        {"a.cpp\r\n", false},
        {"--------------------  Build is powered by Quarn  --------------------\r\na.cpp\r\n", false},
        {"a.cpp\r\nC:\\x\\a.cpp(3): error C2065: 'y': undeclared identifier\r\n", true},
        {"/p/bad.cpp(1,20): error: use of undeclared identifier 'x'\r\n", true},
        {"a.cpp : fatal error QUARN0001: the compile did not succeed\r\n", true},
        {"cl.exe : fatal error: clang-cl is not installed\r\n", true},
        {"a.cpp(2,1): warning: unused variable\r\n", false},
        {"error_handling.cpp\r\n", false},
        {"a.cpp\r\n1 error generated.\r\n", false},
        {"the word error alone\r\n", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CompilerOutput::hasErrorLine(c.output), c.error) << c.output;
}

// The string is edited in place and the return says whether any line was removed; the remaining
// lines keep their CRLFs.
TEST(CompilerOutputTest, TrackerLinesAreRemovedAndTheRestKept)
{
    std::string output =
        "a.cpp\r\nFileTracker : error FTK1011: could not create the new file tracking log\r\n"
        "a.cpp(1): warning C4100: unused\r\n";
    EXPECT_TRUE(CompilerOutput::removeTrackerLines(output));
    EXPECT_EQ(output, "a.cpp\r\na.cpp(1): warning C4100: unused\r\n");
    std::string clean = "a.cpp\r\n";
    EXPECT_FALSE(CompilerOutput::removeTrackerLines(clean));
    EXPECT_EQ(clean, "a.cpp\r\n");
}

// Only a final CRLF is trimmed, and only one of them; a lone \n stays and empty input stays empty.
TEST(CompilerOutputTest, OneTrailingLineEndIsTrimmed)
{
    EXPECT_EQ(CompilerOutput::trimTrailingLineEnd("a.cpp\r\n"), "a.cpp");
    EXPECT_EQ(CompilerOutput::trimTrailingLineEnd("a.cpp\r\n\r\n"), "a.cpp\r\n");
    EXPECT_EQ(CompilerOutput::trimTrailingLineEnd("a.cpp\n"), "a.cpp\n");
    EXPECT_EQ(CompilerOutput::trimTrailingLineEnd(""), "");
}

TEST(CompilerOutputTest, PermissionDeniedNeedsBothParts)
{
    EXPECT_TRUE(CompilerOutput::isPermissionDenied(
        "a.cpp\r\nfatal error C1083: Cannot open source file: 'a.cpp': Permission denied\r\n"));
    EXPECT_FALSE(CompilerOutput::isPermissionDenied(
        "fatal error C1083: Cannot open source file: 'a.cpp': No such file"));
    EXPECT_FALSE(CompilerOutput::isPermissionDenied("x: Permission denied"));
}

// Eight threads each echo a 20000-letter string 20 times, and each echo adds CRLF, giving 160 ×
// 20002 bytes. Every 20002-byte slice must be one letter plus CRLF, which breaks if two echoes
// interleave.
TEST(CompilerOutputTest, ParallelEchoesNeverInterleave)
{
    std::ostringstream stream;
    const std::string a(20000, 'a');
    const std::string b(20000, 'b');
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back(
            [&, i]
            {
                for (int n = 0; n < 20; ++n)
                    CompilerOutput::echo(stream, i % 2 ? a : b);
            });
    for (std::thread& thread : threads)
        thread.join();
    const std::string text = stream.str();
    ASSERT_EQ(text.size(), 160u * 20002u);
    for (size_t at = 0; at < text.size(); at += 20002)
    {
        const char letter = text[at];
        EXPECT_EQ(text.substr(at, 20002), std::string(20000, letter) + "\r\n") << at;
    }
}

#include "hooks/quarn-cl/ClExeArgs.h"

#include "support/LogCapture.h"
#include "support/TempTree.h"

#include <Poco/UnicodeConverter.h>

#include <gtest/gtest.h>

using namespace Quarn::Hook;
using Quarn::TestSupport::LogCapture;
using Quarn::TestSupport::TempTree;

namespace
{
using Strings = std::vector<std::string>;

// The text as MSBuild writes it: a byte-order mark, then UTF-16 little-endian.
std::string utf16File(const std::string& text)
{
    Poco::UTF16String wide;
    Poco::UnicodeConverter::convert(text, wide);
    std::string bytes("\xFF\xFE", 2);
    for (Poco::UTF16Char unit : wide)
    {
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
    }
    return bytes;
}

class ClExeArgsTest : public ::testing::Test
{
protected:
    ClExeArgs parsed(const std::string& bytes)
    {
        ClExeArgs arguments(tree.write("cl.rsp", bytes));
        EXPECT_TRUE(arguments.parse());
        return arguments;
    }
    TempTree tree;
};
} // namespace

TEST_F(ClExeArgsTest, ResponseFilesDivideIntoSourcesAndOptions)
{
    const std::string existing = tree.write("abs/x.cpp", "int x;\n");
    struct Case
    {
        std::string text;
        Strings sources;
        Strings options;
    } cases[] = {
        {"/c /nologo \"C:\\My Dir\\a.cpp\" b.c", {"C:\\My Dir\\a.cpp", "b.c"}, {"/c", "/nologo"}},
        // Line ends, CR LF or LF, separate arguments as blanks do.
        {"/c /W3\r\na.cpp\r\nb.c\r\n", {"a.cpp", "b.c"}, {"/c", "/W3"}},
        {"/c\na.cpp\nb.c\n", {"a.cpp", "b.c"}, {"/c"}},
        // Every extension the compiler driver compiles, in any letter case.
        {"a.CPP b.cxx c.cc d.C e.Cc", {"a.CPP", "b.cxx", "c.cc", "d.C", "e.Cc"}, {}},
        {"\"a b.cc\" x.h y.cpp.i", {"a b.cc"}, {"x.h", "y.cpp.i"}},
        // Options written with "-" are options, also when they end in a source extension.
        {"-c -Foa.obj -Fda.c a.cpp", {"a.cpp"}, {"-c", "-Foa.obj", "-Fda.c"}},
        // An absolute path is a source when its first component is a directory of
        // the root, whether the file exists or not (the compiler reports a missing one).
        {"/c " + existing + " /usr/none/missing.cpp", {existing, "/usr/none/missing.cpp"}, {"/c"}},
        {"/quarn-no-such-root-dir/a.cpp /a.cpp", {}, {"/quarn-no-such-root-dir/a.cpp", "/a.cpp"}},
        {"\"/Fo" + tree.root() + "/out dir/\" a.cpp", {"a.cpp"}, {"/Fo" + tree.root() + "/out dir/"}},
        // Quotes inside an argument group its blanks, as MSBuild writes option values.
        {"/I\"/p/include dir\" /Fo\"o a/\" /D\"NAME=a b\" /FI\"a b.h\" a.cpp",
         {"a.cpp"},
         {"/I/p/include dir", "/Foo a/", "/DNAME=a b", "/FIa b.h"}},
        // A quoted path keeps its blanks as written.
        {"\"my  dir/a.cpp\"", {"my  dir/a.cpp"}, {}},
        // One quoted argument stays one, whatever it holds.
        {"\"/DX=1 /Fo/tmp/ b.cpp\" a.cpp", {"a.cpp"}, {"/DX=1 /Fo/tmp/ b.cpp"}},
        // An unclosed quote swallows the rest of its line only.
        {"/c \"/Fo x a.cpp b.cpp\r\nc.cpp", {"c.cpp"}, {"/c", "/Fo x a.cpp b.cpp"}},
        // Characters beyond the basic plane (surrogate pairs) and accents pass through.
        {"/DNAME=\xF0\x9F\x98\x80 \"d\xC3\xA9j\xC3\xA0/\xF0\x9F\x98\x80.cpp\"",
         {"d\xC3\xA9j\xC3\xA0/\xF0\x9F\x98\x80.cpp"},
         {"/DNAME=\xF0\x9F\x98\x80"}},
    };
    for (const Case& c : cases)
    {
        const ClExeArgs arguments = parsed(utf16File(c.text));
        EXPECT_EQ(arguments.getSourceFiles(), c.sources) << c.text;
        EXPECT_EQ(arguments.getOptions(), c.options) << c.text;
    }
}

TEST_F(ClExeArgsTest, UnreadableOrEmptyFilesAreRefused)
{
    EXPECT_FALSE(ClExeArgs(tree.path("missing.rsp")).parse());
    EXPECT_FALSE(ClExeArgs(tree.write("bom.rsp", "\xFF\xFE")).parse());
    EXPECT_FALSE(ClExeArgs(tree.write("empty.rsp", "")).parse());
}

TEST_F(ClExeArgsTest, FileWithoutSourcesParsesWithNoSource)
{
    const ClExeArgs arguments = parsed(utf16File("/c /nologo"));
    EXPECT_TRUE(arguments.getSourceFiles().empty());
    EXPECT_EQ(arguments.getOptions(), (Strings{"/c", "/nologo"}));
}

TEST_F(ClExeArgsTest, TrailingOddByteIsIgnoredWithAWarning)
{
    LogCapture log;
    const ClExeArgs arguments = parsed(utf16File("/c a.cpp") + "x");
    EXPECT_EQ(arguments.getSourceFiles(), Strings{"a.cpp"});
    EXPECT_EQ(arguments.getOptions(), Strings{"/c"});
    EXPECT_TRUE(log.contains("ends in an odd byte"));
}

TEST_F(ClExeArgsTest, FirstTwoBytesAreDroppedAndAWarningNamesAFileWithoutTheMark)
{
    LogCapture log;
    std::string bytes = utf16File("/c a.cpp");
    bytes[0] = 'x';
    const ClExeArgs arguments = parsed(bytes);
    EXPECT_EQ(arguments.getSourceFiles(), Strings{"a.cpp"});
    EXPECT_TRUE(log.contains("msbuild cl.exe response file '" + tree.path("cl.rsp") +
                             "' does not begin with the byte-order mark FF FE"));
    log.clear();
    parsed(utf16File("/c a.cpp"));
    EXPECT_FALSE(log.contains("byte-order mark"));
}

TEST_F(ClExeArgsTest, CommandLinesJoinOptionsAndSource)
{
    const ClExeArgs arguments = parsed(utf16File("/c /W3 /Fo\"out dir/\" \"b c.cpp\""));
    EXPECT_EQ(arguments.getCommandLine(0), "/c /W3 \"/Foout dir/\" \"b c.cpp\"");
}

TEST_F(ClExeArgsTest, EnvironmentOptionsGoBeforeAndAfterTheOwnOnes)
{
    struct Case
    {
        std::string cl;
        std::string clAfter;
        Strings options;
    } cases[] = {
        {"", "", {"/c", "/W3"}},
        {"/DBEFORE /O2", "", {"/DBEFORE", "/O2", "/c", "/W3"}},
        {"", "/arch:AVX2", {"/c", "/W3", "/arch:AVX2"}},
        {"/D\"A=a b\"", "/I\"inc dir\" /DZ", {"/DA=a b", "/c", "/W3", "/Iinc dir", "/DZ"}},
        {"   ", "\t", {"/c", "/W3"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ClExeArgs::withEnvironmentOptions({"/c", "/W3"}, c.cl, c.clAfter), c.options)
            << c.cl << c.clAfter;
}

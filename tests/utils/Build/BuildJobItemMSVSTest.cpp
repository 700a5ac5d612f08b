/*
 * Tests for the base MSVS item: it keeps the input path as given, reports the bare file name, and
 * turns its arguments into a length-prefixed text and a command line. Arguments containing spaces
 * or quotes must still give texts that tell every list apart. A JSON round trip checks the toolset
 * fields and shows that an empty argument array keeps the arguments while a missing one throws.
 */
#include "utils/Build/BuildJobItemMSVS.h"

#include <gtest/gtest.h>

#include <set>

using namespace Quarn::Utils::Build;

TEST(BuildJobItemMSVS, InputNamesAndCommandLine)
{
    struct Case
    {
        std::string input;
        std::string inputFile;
        std::string name;
        std::string commandLine;
    };
    // In the command line an argument is quoted only when it contains a space; the embedded quote
    // in /DA=a"b passes through unquoted, and backslash separators are kept.
    const Case cases[] = {
        {"src/a.cpp", "src/a.cpp", "a.cpp", "/c /DA=a\"b /W4 src/a.cpp"},
        {"/p/my dir/a.cpp", "/p/my dir/a.cpp", "a.cpp", "/c /DA=a\"b /W4 \"/p/my dir/a.cpp\""},
        {"src\\sub\\b.c", "src\\sub\\b.c", "b.c", "/c /DA=a\"b /W4 src\\sub\\b.c"},
    };
    for (const Case& c : cases)
    {
        BuildJobItemMSVS item(c.input, {"/c", "/DA=a\"b", "/W4"}, "/proj", "/w/s1/", "vs", "17.0", "x64",
                              "14.38", "10.0");
        EXPECT_EQ(item.getInputFile(), c.inputFile);
        EXPECT_EQ(item.getInputFileNamePath(), c.inputFile);
        EXPECT_EQ(item.getInputFileNameStrippedPaths(), c.name);
        EXPECT_EQ(item.getName(), c.name);
        // Each argument is written as its length, a colon and its text: "/DA=a\"b" is 7 characters
        // long, so it becomes "7:/DA=a\"b".
        EXPECT_EQ(item.getClExeArgsString(), "2:/c 7:/DA=a\"b 3:/W4");
        EXPECT_EQ(item.getFullClExeArgs(), (std::vector<std::string>{"/c", "/DA=a\"b", "/W4", c.inputFile}));
        EXPECT_EQ(item.getCommandLine(), c.commandLine);
    }
}

TEST(BuildJobItemMSVS, ArgumentsTextTellsEveryListApart)
{
    using Args = std::vector<std::string>;
    // Lists that plain space-joining would merge, empty entries at either end, an argument that
    // looks like a length prefix, and the empty list.
    const std::vector<Args> lists = {
        {"/DA=a b"},     {"/DA=a", "b"}, {"/DA=a b", ""}, {"", "/DA=a b"},
        {"/DA=\"a b\""}, {"1:/DA"},      {"/DA"},         {},
    };
    std::set<std::string> texts;
    for (const Args& args : lists)
        texts.insert(BuildJobItemMSVS("a.cpp", args, "/proj", "/w/s1/", "vs", "17.0", "x64", "14.38", "10.0")
                         .getClExeArgsString());
    // Equal sizes mean no two lists produced the same text.
    EXPECT_EQ(texts.size(), lists.size());
}

TEST(BuildJobItemMSVS, JsonRoundTrip)
{
    BuildJobItemMSVS item("src/a.cpp", {"/c", "/W4"}, "/proj", "/w/s1/", "vs", "17.0", "x64", "14.38",
                          "10.0");
    Poco::JSON::Object::Ptr object = new Poco::JSON::Object();
    item.toJSON(*object);
    BuildJobItemMSVS read(object);
    EXPECT_EQ(read.getClExeArgs(), item.getClExeArgs());
    EXPECT_EQ(read.getVisualStudioName(), "vs");
    EXPECT_EQ(read.getVisualStudioVersion(), "17.0");
    EXPECT_EQ(read.getTargetArchitecture(), "x64");
    EXPECT_EQ(read.getVCToolsVersion(), "14.38");
    EXPECT_EQ(read.getWindowsSDKVersion(), "10.0");
    EXPECT_EQ(read.getCommandLine(), item.getCommandLine());

    // An empty argument array keeps the arguments; a missing one throws.
    object->set("cl_exe_args", Poco::JSON::Array::Ptr(new Poco::JSON::Array()));
    read.fromJSON(object);
    EXPECT_EQ(read.getClExeArgs(), item.getClExeArgs());
    object->remove("cl_exe_args");
    // With the key gone, fromJSON throws Poco::NullPointerException rather than keeping the old
    // arguments.
    EXPECT_THROW(read.fromJSON(object), Poco::NullPointerException);
}

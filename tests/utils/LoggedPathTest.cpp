// A path or a command line that holds a name a peer chose shows its folder
// further than the name, both escaped, each cut with a note.

#include "utils/LoggedPath.h"

#include <gtest/gtest.h>

using namespace Quarn;

TEST(LoggedPath, APathShowsItsFolderFurtherThanItsFileName)
{
    // The folder is 2004 bytes with both slashes, so its logged form is its first 1024 bytes, then
    // ...[2004], then the untouched file name.
    const std::string longFolder = "/w/" + std::string(2000, 'f') + "/";
    const struct
    {
        const char* name;
        std::string path;
        std::string logged;
    } cases[] = {
        {"a plain path", "/var/work/a.cpp", "/var/work/a.cpp"},
        {"a name without a folder", "a\x1b[2J.cpp", "a\\x1b[2J.cpp"},
        {"a forged line in the name", "/w/a.cpp\r\nforged", "/w/a.cpp\\x0d\\x0aforged"},
        {"a long file name", "/w/" + std::string(4000, 'n'), "/w/" + std::string(256, 'n') + "...[4000]"},
        {"a long folder", longFolder + "a.cpp", longFolder.substr(0, 1024) + "...[2004]a.cpp"},
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.name);
        // Control bytes become \xNN escapes; a file name keeps 256 bytes and a folder 1024, each
        // cut followed by its full length in brackets.
        EXPECT_EQ(Utils::escapedPathForLog(test.path), test.logged);
    }
}

TEST(LoggedPath, ACommandLineShowsEachArgumentAsAPathAndIsCutAsAWhole)
{
    const std::vector<std::string> arguments{"/c", "/Fo/w/" + std::string(4000, 'n') + ".obj", "/DX=\x1b",
                                             "a b.cpp"};
    // The name after /Fo/w/ is 4000 n plus .obj, 4004 bytes, so 256 are kept and 4004 is noted;
    // the argument holding a space is quoted.
    const std::string logged = "/c /Fo/w/" + std::string(256, 'n') + "...[4004] /DX=\\x1b \"a b.cpp\"";
    EXPECT_EQ(Utils::escapedArgumentsForLog(arguments, 8192), logged);
    // A limit of 12 keeps the joined line's first 12 bytes and notes the length of the whole uncut
    // line.
    EXPECT_EQ(Utils::escapedArgumentsForLog(arguments, 12),
              logged.substr(0, 12) + "...[" + std::to_string(logged.size()) + "]");
}

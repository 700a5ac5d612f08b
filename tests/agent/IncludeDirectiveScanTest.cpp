// Finding the directives that read another file in pre-processed input from
// another agent, however the text spells them.

#include "agent/IncludeDirectiveScan.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <sstream>

using Quarn::Agent::IncludeDirectiveScan;

namespace
{
std::string findIn(const std::string& text)
{
    std::istringstream stream(text);
    return IncludeDirectiveScan::find(stream);
}

struct ScanCase
{
    const char* title;
    std::string text;
    std::string found; // empty: none
};

const ScanCase kCases[] = {
    {"a plain include", "int a;\n#include \"/etc/os-release\"\nint b;\n", "include"},
    {"blanks around the hash", "  #  include <x>\n", "include"},
    {"import", "#import \"x\"\n", "import"},
    {"include_next", "#include_next <x>\n", "include_next"},
    {"embed", "const char d[] = {\n#embed \"/etc/passwd\"\n};\n", "embed"},
    {"the digraph hash", "%:include \"x\"\n", "include"},
    {"the trigraph hash", "?\?=include \"x\"\n", "include"},
    {"a comment between hash and name", "#/* note */include \"x\"\n", "include"},
    {"a comment over lines between hash and name", "# /* a\n b */ include \"x\"\n", "include"},
    {"a splice inside the name", "#inc\\\nlude \"x\"\n", "include"},
    {"a splice with blanks and CR LF", "#inc\\  \r\nlude \"x\"\n", "include"},
    {"a splice after the hash", "#\\\ninclude \"x\"\n", "include"},
    {"a trigraph splice", "#inc?\?/\nlude \"x\"\n", "include"},
    {"a splice between the digraph's characters", "%\\\n:include \"x\"\n", "include"},
    {"a comment opened in a string does not hide the next line", "s = \"/*\";\n#include \"x\"\n// */\n",
     "include"},
    {"a hash inside a comment after another hash", "# /* #include \"x\" */\n", "include"},
    {"in a string literal (found all the same)", "const char* s = \"#include <x>\";\n", "include"},
    {"at the very end", "#include", "include"},
    {"line markers and pragmas", "# 1 \"a.cpp\"\n#pragma once\n#line 4\nint a;\n", ""},
    {"a longer name", "#includes \"x\"\n#include_nexts\n#imports\n", ""},
    {"a shorter name", "#includ \"x\"\n", ""},
    {"a line comment after the hash", "#// include \"x\"\n", ""},
    {"a line end after the hash", "#\ninclude \"x\"\n", ""},
    {"has_include", "#if __has_include(<x>)\n#endif\n", "__has_include"},
    {"has_include_next", "#if __has_include_next(\"/etc/x\")\n#endif\n", "__has_include_next"},
    {"has_embed", "#if __has_embed(\"/etc/x\")\n#endif\n", "__has_embed"},
    {"has_include split by a splice", "#if __has_in\\\nclude(<x>)\n#endif\n", "__has_include"},
    {"has_include outside a directive", "int a = __has_include;\n", "__has_include"},
    {"a longer word holding has_include", "int my__has_include = __has_include_nexts;\n", ""},
    {"the dependency pragma", "#pragma GCC dependency \"/etc/passwd\"\n", "pragma GCC dependency"},
    {"the dependency pragma in a _Pragma", "_Pragma(\"GCC dependency \\\"/etc/x\\\"\") int a;\n",
     "pragma GCC dependency"},
    {"a comment inside the dependency pragma", "#pragma GCC/**/dependency \"x\"\n", "pragma GCC dependency"},
    {"other GCC pragmas", "#pragma GCC diagnostic push\nint dependency;\n", ""},
    {"a NUL byte after the hash", std::string("#\0include \"x\"\n", 14), "include"},
    {"a form feed and a vertical tab after the hash", "#\f\vinclude \"x\"\n", "include"},
    {"a no-break space after the hash", "#\xc2\xa0include \"x\"\n", "include"},
    {"an ideographic space after the hash", "#\xe3\x80\x80include \"x\"\n", "include"},
    {"an em space after the digraph", "%:\xe2\x80\x83import \"x\"\n", "import"},
    {"no hash at all", "int include = 1; // include\n", ""},
};
} // namespace

TEST(IncludeDirectiveScanTest, EachSpellingOfAFileDirectiveOrOperatorIsFoundAndNothingElse)
{
    for (const ScanCase& test : kCases)
    {
        SCOPED_TRACE(test.title);
        EXPECT_EQ(findIn(test.text), test.found);
    }
}

TEST(IncludeDirectiveScanTest, ADirectiveAcrossTheReadBuffersAndInAFileIsFound)
{
    // The reads take 64 KiB at a time: the name straddles two of them.
    const std::string padding(65536 - 4, ' ');
    EXPECT_EQ(findIn(padding + "#include \"x\"\n"), "include");
    EXPECT_EQ(findIn(padding + std::string(200000, 'x')), "");

    Quarn::TestSupport::TempTree tree;
    const std::string path = tree.write("a.cpp.i", "int a;\n#  import <x>\n");
    EXPECT_EQ(IncludeDirectiveScan::findInFile(path), "import");
    EXPECT_EQ(IncludeDirectiveScan::findInFile(tree.write("clean.i", "int a;\n# 1 \"a.cpp\"\n")), "");
    // Never known to be clean.
    EXPECT_EQ(IncludeDirectiveScan::findInFile(tree.path("missing.i")), "include");
}

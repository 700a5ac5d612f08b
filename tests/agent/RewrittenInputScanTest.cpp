// Reading a source pre-processed with its macros kept, as another agent sends
// it: the rewriter's own blocks, comments and constant conditions pass; every
// way of hiding a directive from the scan but not from the compiler is found.

#include "agent/RewrittenInputScan.h"
#include "support/InstalledTree.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using Quarn::Agent::RewrittenInputScan;

namespace
{
// These are the marker lines clang's -frewrite-includes writes around an include it expanded and
// around a condition it disabled. The scan lets a directive through only as the single line
// between a matching pair.
const std::string kExpandedOpening = "#if 0 /* expanded by -frewrite-includes */\n";
const std::string kExpandedClosing = "#endif /* expanded by -frewrite-includes */\n";
const std::string kDisabledOpening = "#if 0 /* disabled by -frewrite-includes */\n";
const std::string kDisabledClosing = "#endif /* disabled by -frewrite-includes */\n";

// Builds one expanded block. For example, expanded("#include \"b.h\"") gives three lines: the
// opening marker, the directive and the closing marker, each ending in a newline.
std::string expanded(const std::string& directive)
{
    return kExpandedOpening + directive + "\n" + kExpandedClosing;
}

// Builds one disabled block: the opening marker, the condition, an inner #endif and the closing
// marker. When elif is true, an "#if 0" line comes first so that an #elif condition has an #if to
// follow; disabled("#elif 0", true) gives five lines.
std::string disabled(const std::string& condition, bool elif = false)
{
    return kDisabledOpening + (elif ? "#if 0\n" : "") + condition + "\n#endif\n" + kDisabledClosing;
}

// One scan case: title names it in the trace, text is what is scanned, and found is what find must
// return.
struct ScanCase
{
    const char* title;
    std::string text;
    std::string found; // empty: none
};

const ScanCase kCases[] = {
    // What the rewriter writes.
    {"an expanded include", "# 1 \"a.cpp\"\n" + expanded("#include \"b.h\"") + "# 1 \"./b.h\" 1\nint b;\n",
     ""},
    {"an expanded include_next and import", expanded("#  include_next <x>") + expanded("#import \"y\""), ""},
    {"a once pragma and a system header pragma",
     expanded("#pragma once") + expanded("#pragma GCC system_header"), ""},
    {"an include with a comment after it", expanded("#include <vector> // for v /* note */"), ""},
    {"a disabled condition and its constant",
     disabled("#if __has_include(<map>)") + "#if 1 /* evaluated by -frewrite-includes */\n#endif\n", ""},
    {"a disabled elif and its constant",
     "#if 0 /* evaluated by -frewrite-includes */\n" + disabled("#elif defined(X) /* c */", true) +
         "#elif 1 /* evaluated by -frewrite-includes */\n#endif\n",
     ""},
    {"a source's own #if 0, disabled",
     disabled("#if 0") + "#if 0 /* evaluated by -frewrite-includes */\n#endif\n" + disabled("#elif 0", true),
     ""},
    {"null directives holding comments over lines, as Boost writes them",
     "#define H __has_include(<x>)\n# /* Copyright\n#  * Boost\n#  */\n#\n# ifndef X\n# endif\n", ""},
    {"a condition over spliced lines", disabled("#if defined A \\\n  && defined B"), ""},
    {"an operator in a definition while every condition is constant",
     "#define TBB __has_include(<tbb/tbb.h>)\n#ifdef __has_include\n#endif\n", ""},
    {"includes in comments", "/* use:\n *  #include <iostream>\n */\n// #include <x>\nint a;\n", ""},
    {"a comment before a block", "/* a */ int a; /* b\n c */\n" + expanded("#include \"b.h\""), ""},
    {"CR LF line ends",
     "int a;\r\n#if 0 /* expanded by -frewrite-includes */\r\n#include \"b.h\"\r\n"
     "#endif /* expanded by -frewrite-includes */\r\n",
     ""},
    {"an apostrophe in a skipped text and an error line", "#error don't\nint a = 'x';\n", ""},
    {"error and warning lines that name an include",
     "# error missing or nested #include config_def\n#warning use #include <x> \\\n instead\n", ""},
    {"blocks of indented directives, whose blanks the rewriter keeps",
     "  " + expanded("#include <bits/time_members.h>") + "\t" + disabled("#if __has_include(<map>)"), ""},
    {"a block behind a comment the rewriter keeps before the directive",
     "/* lead */ " + expanded("#include <cstddef>") + "/**/" + disabled("#if X"), ""},
    {"directives whose comment goes on over lines",
     expanded("#include <cstddef> /* for\n   size_t */") + disabled("#if defined(X) /* a\n b */ /* c */"),
     ""},
    {"a raw string literal before a block", "auto s = u8R\"(a)\";\n" + expanded("#include \"b.h\""), ""},
    {"a raw string literal over lines with what looks like comments, before a block",
     "auto s = R\"x(one /*\n\" )\" two\n*/ three)x\";\n" + expanded("#include \"b.h\""), ""},
    {"digit separators before a block", "long n = 1'000'000 + 0x1'F;\n" + expanded("#include \"b.h\""), ""},
    {"trigraph-like marks in a comment, as googletest writes them",
     "// {ASSERT|EXPECT}_?\?() macros\n" + expanded("#include \"b.h\""), ""},
    {"trigraph-like marks in a comment, then a raw string literal over lines before a block",
     "// {ASSERT|EXPECT}_?\?() macros\nauto s = R\"x(a /*\nb)x\";\n" + expanded("#include \"b.h\""), ""},

    // Directives the compiler reads.
    {"a plain include", "int a;\n#include \"/etc/os-release\"\n", "include"},
    {"an include after a block", expanded("#include \"b.h\"") + "#include \"c.h\"\n", "include"},
    {"a block opened inside a comment", "/*\n" + expanded("#include \"/etc/os-release\""), "include"},
    {"a block with two directive lines",
     kExpandedOpening + "#include \"b.h\"\n#include \"c.h\"\n" + kExpandedClosing, "include"},
    {"a block whose directive opens a comment", expanded("#include \"b.h\" /*") + "*/\n", "include"},
    {"a block whose directive is another one", expanded("#endif\n#include \"x\""), "include"},
    {"a block whose directive line is spliced into its closing line",
     kExpandedOpening + "#include \"b.h\" \\\n" + kExpandedClosing + "#include \"x\"\n#endif\n", "include"},
    {"a block opened after code on its line", "int a; " + expanded("#include \"x\""), "include"},
    {"a block closed otherwise", kExpandedOpening + "#include \"b.h\"\n#endif\n", "include"},
    {"a disabled #if 0 followed by a directive",
     kDisabledOpening + "#if 0\n#include \"x\"\n#endif\n" + kDisabledClosing, "include"},
    {"a disabled block without its inner end", kDisabledOpening + "#if X\n" + kDisabledClosing, "include"},
    {"a comment opened in a string", "s = \"/*\";\n#include \"x\"\n// */\n", "include"},
    {"a comment opened in a character literal", "c = '/*';\n#include \"x\"\n// */\n", "include"},
    {"an apostrophe that may be a digit separator", "int x = 1'0 + g(\"'/*\");\n#include \"y\"\n// */\n",
     "include"},
    {"a raw string literal", "auto s = R\"x(\"/*)x\";\n#include \"y\"\n// */\n", "include"},
    {"an error line that opens a comment", "#error a /* b\n#include \"y\"\n// */\n", "include"},
    {"a warning line that opens a comment after a comment", "# /**/ warning a /* b\n#include \"y\"\n// */\n",
     "include"},
    {"a comment over lines between hash and name", "# /* a\n b */ include \"x\"\n", "include"},
    {"a splice inside the name", "#inc\\\nlude \"x\"\n", "include"},
    {"a trigraph hash", "?\?=include \"x\"\n", "include"},
    {"a lone carriage return", "/* a */\r#include \"x\"\n", "include"},
    {"the dependency pragma", "#pragma GCC dependency \"/etc/passwd\"\n", "pragma GCC dependency"},
    {"the dependency pragma in a block", expanded("#pragma GCC dependency \"/etc/passwd\""), "include"},
    {"an include in a string literal", "const char* s = \"#include <x>\";\n", "include"},
    {"an include after an error line", "#error a\n#include \"x\"\n", "include"},
    {"a block behind a comment that hides its opening",
     "/* lead " + expanded("#include \"x\"") + "#include \"y\"\n", "include"},
    {"a raw string literal on a spliced line, which the scan does not follow",
     "auto s = R\"(a\\\n)\";\n" + expanded("#include \"x\""), "include"},
    {"a raw string literal that C reads as strings, which open no comment there",
     "auto s = R\"x(\")x\" /* \";\n#include \"y\"\n// */\n", "include"},
    {"a number right after a raw string literal, whose digit separator C++ reads",
     "auto s = u8R\"()\"0x1'F/*\n" + expanded("#include \"x\""), "include"},
    {"a digit separator that C reads as a character literal, which opens no comment there",
     "int x = 1'0; /* ';\n#include \"y\"\n// */\n", "include"},
    {"a raw string literal on a line that holds a trigraph, which the scan does not follow",
     "auto s = R\"(?\?=)\";\n" + expanded("#include \"x\""), "include"},
    {"a raw string literal over a line that holds a trigraph",
     "auto s = R\"(a\n?\?/\n)\";\n" + expanded("#include \"x\""), "include"},
    {"a trigraph that splices the rewriter's opening into a comment",
     "// note ?\?/\n" + expanded("#include \"x\""), "include"},

    // Operators that a condition of the compiler's own would evaluate.
    {"an operator in a condition", "#if __has_include(<x>)\n#endif\n", "__has_include"},
    {"an operator in a definition and a condition", "#define H __has_include_next(<x>)\n#if H\n#endif\n",
     "__has_include_next"},
    {"a hash before a comment that never closes", "#define H __has_include(<x>)\n# /* a\n", "__has_include"},
    {"a condition behind a comment over lines", "#define H __has_include(<x>)\n# /*\n*/ if H\n#endif\n",
     "__has_include"},
    {"a constant condition with more after it",
     "#define H __has_include(<x>)\n#if 1 /* evaluated by -frewrite-includes */ && H\n#endif\n",
     "__has_include"},
    {"a condition behind an open comment after a raw string",
     "auto s = R\"(a)\";\n#define H __has_include(<x>)\n# /* c\n */ if H\n#endif\n", "__has_include"},
    {"a commented line after a raw string",
     "auto s = R\"(a)\";\n#define H __has_include(<x>)\n/* #if H */ int a;\n", ""},
    {"a condition after a raw string",
     "auto s = R\"(a)\";\n#define H __has_include(<x>)\n#/**/if H\n#endif\n", "__has_include"},
};
} // namespace

TEST(RewrittenInputScanTest, OnlyTheRewritersBlocksCommentsAndConstantConditionsPass)
{
    // Each case is scanned in memory with find, and the trace names the case that fails.
    for (const ScanCase& test : kCases)
    {
        SCOPED_TRACE(test.title);
        EXPECT_EQ(RewrittenInputScan::find(test.text), test.found);
    }
}

// This test runs clang-cl 14 from a fixed path with /P and -frewrite-includes, so it needs that
// compiler installed. /Fi writes the output as a.cpp.i beside the source in the tree.
TEST(RewrittenInputScanTest, TheCompilersRewrittenStandardHeadersPassAndAFileThatCannotBeReadDoesNot)
{
    Quarn::TestSupport::TempTree tree;
    tree.write("b.h", "#pragma once\n#define EQ(a, b) ((a) == (b))\n");
    tree.write("a.cpp", "#include \"b.h\"\n#include <vector>\n#include <map>\n"
                        "#include <iostream>\n#include <cstdio>\n#include <regex>\n#include <sstream>\n"
                        "#include \"b.h\"\n"
                        "int f(int x) { return EQ(x, 1) ? 1 : 0; }\n");
    const Quarn::TestSupport::ProgramRun run =
        Quarn::TestSupport::runProgram("/usr/bin/clang-cl-14",
                                       {"--target=x86_64-pc-linux-gnu", "/nologo", "/EHsc", "/P",
                                        "/clang:-frewrite-includes", "/Fia.cpp.i", "a.cpp"},
                                       tree.path(""), {});
    ASSERT_EQ(run.exitCode, 0) << run.output << run.errors;
    const std::string rewritten = Quarn::TestSupport::TempTree::read(tree.path("a.cpp.i"));
    // This confirms the compiler really expanded <vector> into a marked block, so the clean result
    // below comes from real blocks.
    ASSERT_NE(rewritten.find(kExpandedOpening + "#include <vector>\n"), std::string::npos);
    EXPECT_EQ(RewrittenInputScan::findInFile(tree.path("a.cpp.i")), "");
    // The operators of the standard headers pass only while every condition is constant.
    EXPECT_EQ(RewrittenInputScan::find(rewritten + "#if X\n#endif\n"), "__has_include");
    // The same text with one include left open is refused.
    EXPECT_EQ(RewrittenInputScan::find(rewritten + "#include <map>\n"), "include");
    // An unreadable file does not scan clean: a missing one reports "include".
    EXPECT_EQ(RewrittenInputScan::findInFile(tree.path("missing.i")), "include");
}

// A scan that stopped where whole reading ends would miss the include placed after 65 MiB of
// blanks.
TEST(RewrittenInputScanTest, AFileOverSixtyFourMiBIsStillScannedToItsEnd)
{
    Quarn::TestSupport::TempTree tree;
    // Past the size read whole, so the file is streamed.
    const std::string body(size_t(65) * 1024 * 1024, ' ');
    // Both files share the same body. Only the second ends in an include, so only it must be
    // found.
    const std::pair<std::string, std::string> files[] = {{"clean.i", body + "int a;\n"},
                                                         {"open.i", body + "\n#include <map>\n"}};
    for (const auto& [name, content] : files)
    {
        SCOPED_TRACE(name);
        // clean.i must pass with an empty result, and open.i must report "include".
        EXPECT_EQ(RewrittenInputScan::findInFile(tree.write(name, content)),
                  name == "clean.i" ? "" : "include");
    }
}

namespace
{
// A source and the headers beside it, in the shapes real code bases give the
// rewriter: each is pre-processed with its macros kept as the hook does it.
struct RewrittenSource
{
    // The title names the case in the trace.
    const char* title;
    // Every file is written into a fresh tree, but only the first is compiled; the rest are there
    // for its includes.
    std::vector<std::pair<std::string, std::string>> files; // the first is the source
};

const RewrittenSource kRewrittenSources[] = {
    {"includes in blocks the pre-processing skips, and in #elif branches",
     {{"a.cpp", "#ifdef _WIN32\n#  include <windows.h>\n#endif\n"
                "#if defined(__has_include) && __has_include(<optional>)\n#  include <optional>\n#endif\n"
                "#if defined(__has_include)\n#  if __has_include(<no_such_header.h>)\n"
                "#    include <no_such_header.h>\n#  endif\n#endif\n"
                "#if defined(_WIN32)\n#include <windows.h>\n#elif defined(__APPLE__)\n"
                "#include <TargetConditionals.h>\n#elif defined(__linux__)\n#include <unistd.h>\n"
                "#else\n#include <nothing.h>\n#endif\n"
                "#if 1\n# if 0\n#  include <nothing.h>\n# endif\n#include \"n.h\"\n#endif\nint a;\n"},
      {"n.h", "#if __has_include_next(<stdint.h>)\n#include_next <stdint.h>\n#endif\n"}}},
    {"includes after pragmas, named by macros, #import and #include_next where they are skipped",
     {{"a.cpp",
       "#pragma warning(push)\n#include <cstdio>\n_Pragma(\"GCC diagnostic push\")\n#include <cstring>\n"
       "_Pragma(\"GCC diagnostic pop\")\n#define HEADER <cstddef>\n#include HEADER\n"
       "#define STR(x) #x\n#define XSTR(x) STR(x)\n#include XSTR(g.h)\n#include \"g.h\"\n"
       "#ifdef __OBJC__\n#import <Foundation/Foundation.h>\n#endif\n"
       "#if 0\n#include_next <x.h>\n#endif\nint a = G;\n"},
      {"g.h", "#ifndef G_H\n#define G_H\n#include <cstddef>\n#ifdef _WIN32\n#include WINDOWS_HEADER\n#endif\n"
              "#define G 1\n#endif"}}},
    {"a comment before an include",
     {{"a.cpp", "/* the sizes */ #include <cstddef>\n#include \"c.h\"\nint a;\n"},
      {"c.h", "/**/#pragma once\n  /* indented */  #include <cstdint>\n"}}},
    {"comments over lines after an include and a condition",
     {{"a.cpp", "#include <cstddef> /* for size_t,\n   ptrdiff_t */\n#if defined(X) /* a reason\n"
                "   over lines */\nint b;\n#endif\n#include <cstdint>\nint a;\n"}}},
    {"digit separators before an include",
     {{"a.cpp", "#include \"d.h\"\n#include <cstddef>\nlong a = kBig;\n"},
      {"d.h", "#pragma once\nconstexpr long kBig = 1'000'000;\n#include <cstdint>\n"}}},
    {"raw string literals before an include",
     {{"a.cpp", "const char* kText = R\"(a \"quoted\" /* no comment */)\";\n#include <cstddef>\n"
                "const char* kMore = R\"delim(one\ntwo // and /*\n)delim\";\n#include <cstdio>\nint a;\n"}}},
    {"trigraph-like marks in a comment before an include",
     {{"a.cpp", "// what {ASSERT|EXPECT}_?\?() does\n#include <cstddef>\nint a;\n"}}},
    {"googletest's headers", {{"a.cpp", "#include <gtest/gtest.h>\n#include <vector>\nint a;\n"}}},
    {"sources that include sources, a header's includes under conditions not taken, trigraph-like marks "
     "in a comment, then raw string literals",
     {{"all.cpp", "#include \"one.cpp\"\n#include \"two.cpp\"\n"},
      {"one.cpp", "#include \"t.h\"\nconst char* kOne = R\"(one\ntwo)\";\n"},
      {"two.cpp", "#include \"t.h\"\n#include <cstdio>\nconst char* kTwo = R\"x(\")x\";\n"},
      {"t.h",
       "#ifndef T_H\n#define T_H\n// {ASSERT|EXPECT}_?\?() macros\n#if defined(_WIN32)\n#include "
       "<windows.h>\n"
       "#elif 0\n#include \"none.h\"\n#endif\n#ifdef NOT_DEFINED\n#include <none.h>\n#endif\n#endif\n"}}},
};
} // namespace

// Each source is rewritten by clang-cl in its own tree, and its output must pass. The same output
// with an include appended must then be refused, which shows the scan closed every block, comment
// and literal it entered.
TEST(RewrittenInputScanTest, TheRewritersOutputOfRealCodePassesAndAnIncludeAfterItDoesNot)
{
    for (const RewrittenSource& source : kRewrittenSources)
    {
        SCOPED_TRACE(source.title);
        Quarn::TestSupport::TempTree tree;
        for (const auto& [name, text] : source.files)
            tree.write(name, text);
        // The first file is the one compiled, and /Fi names its output after it with ".i" added.
        const std::string name = source.files.front().first;
        const Quarn::TestSupport::ProgramRun run =
            Quarn::TestSupport::runProgram("/usr/bin/clang-cl-14",
                                           {"--target=x86_64-pc-linux-gnu", "/nologo", "/EHsc", "/P",
                                            "/clang:-frewrite-includes", "/Fi" + name + ".i", name},
                                           tree.path(""), {});
        ASSERT_EQ(run.exitCode, 0) << run.output << run.errors;
        const std::string rewritten = Quarn::TestSupport::TempTree::read(tree.path(name + ".i"));
        // Nothing in the rewriter's output of these sources may be reported.
        EXPECT_EQ(RewrittenInputScan::find(rewritten), "");
        // Nothing the scan followed to the end hides a directive after it.
        EXPECT_EQ(RewrittenInputScan::find(rewritten + "#include <map>\n"), "include");
    }
}

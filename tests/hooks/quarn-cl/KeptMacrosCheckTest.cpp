// Which pre-processed texts with their macros kept are pre-processed again in
// full: those whose compile elsewhere would not read them as this machine does.

#include "hooks/quarn-cl/KeptMacrosCheck.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <iterator>
#include <vector>

using Quarn::Hook::KeptMacrosCheck;

namespace
{
// The blocks that the pre-processing writes around the directives it evaluated.
std::string disabled(const std::string& condition, bool elif = false)
{
    // Writes what the pre-processing leaves of a directive it evaluated: a disabled block holding
    // the directive, which is closed by its own #endif. With elif set, an extra "#if 0" line goes
    // before the condition so that an #elif has an #if to continue; disabled("#elif X", true)
    // reads #if 0 (disabled), #if 0, #elif X, #endif, #endif (disabled).
    return "#if 0 /* disabled by -frewrite-includes */\n" + std::string(elif ? "#if 0\n" : "") + condition +
           "\n#endif\n#endif /* disabled by -frewrite-includes */\n";
}
// Wraps a directive that is not a condition, such as #include or #define, in the block the
// pre-processing leaves around directives it expanded; the cases expect any expansion inside to
// count as evaluated.
std::string expanded(const std::string& directive)
{
    return "#if 0 /* expanded by -frewrite-includes */\n" + directive +
           "\n#endif /* expanded by -frewrite-includes */\n";
}
// Opens the branch the pre-processing chose after a disabled block, and each case closes it with
// its own #endif. The lines between are plain code: in "the counter tested by defined...", int a =
// __COUNTER__ there yields nothing.
const std::string kEvaluated = "#if 1 /* evaluated by -frewrite-includes */\n";

struct CheckCase
{
    const char* title;
    std::string text;
    std::string found; // empty: the kept macros compile elsewhere as here
};

// Used by the single-text test and, in both orders, by the workspace test. The date, time, base
// file and include level are reported in plain code too. __COUNTER__ is reported only where a
// directive the pre-processing evaluated expands it, directly or through macros defined before or
// after that directive.
const CheckCase kCases[] = {
    {"plain code with macros", "#define EQ(a, b) ((a) == (b))\nint f(int x) { return EQ(x, 1); }\n", ""},
    {"the date", "const char* d = __DATE__;\n", "__DATE__"},
    {"the time", "const char* t = __TIME__;\n", "__TIME__"},
    {"the time stamp", "const char* s = __TIMESTAMP__;\n", "__TIMESTAMP__"},
    {"the counter in a condition", "#if __COUNTER__ > 0\n#endif\n", "__COUNTER__"},
    {"the counter in a condition the pre-processing evaluated",
     disabled("#if __COUNTER__ == 0") + kEvaluated + "int a = __COUNTER__;\n#endif\n", "__COUNTER__"},
    {"the counter through macros into an evaluated condition",
     "#define C1() __COUNTER__\n#define C2() \\\n  (C1() > 0)\n" + disabled("  #  elif C2()", true) +
         kEvaluated + "#endif\n",
     "__COUNTER__"},
    {"a macro defined again with the counter, named by an evaluated condition",
     "#define N 1\n#define N __COUNTER__\n" + disabled("#if N > 0") + kEvaluated + "#endif\n", "__COUNTER__"},
    // Every directive inside the pre-processing's blocks was evaluated there, a definition too.
    {"the counter in a definition inside a block", expanded("#define N __COUNTER__"), "__COUNTER__"},
    {"the counter through a macro into an included name",
     "#define NAME __COUNTER__\n" + expanded("#include NAME"), "__COUNTER__"},
    {"unique names made with the counter, as Boost makes them",
     "#define JOIN2(a, b) a##b\n#define JOIN(a, b) JOIN2(a, b)\n#define UNIQUE JOIN(u_, __COUNTER__)\n" +
         disabled("#if defined(__COUNTER__) && defined UNIQUE && X") + kEvaluated +
         "int UNIQUE = 1;\n#endif\n",
     ""},
    // A test of a name never expands it: only an expansion in an evaluated directive counts.
    {"unique names of a test framework that tests the counter first",
     "#ifdef __COUNTER__\n#  define UNIQUE(n) JOIN(n, __COUNTER__)\n#else\n#  define UNIQUE(n) JOIN(n, "
     "__LINE__)\n"
     "#endif\nstatic int UNIQUE(test_) = 1;\n",
     ""},
    {"the counter tested by #ifndef, #elifdef and #elifndef",
     "#ifndef __COUNTER__\n#elifdef __COUNTER__\n#elifndef __COUNTER__\n#endif\nint a = __COUNTER__;\n", ""},
    {"a macro made with the counter tested by #ifdef",
     "#define C() __COUNTER__\n#ifdef C\nint a = C();\n#endif\n", ""},
    {"the counter tested by defined, with and without parentheses, in an evaluated condition",
     disabled("#if defined __COUNTER__ || defined ( __COUNTER__ )") + kEvaluated +
         "int a = __COUNTER__;\n#endif\n",
     ""},
    {"the counter tested by a defined that a macro brings into an evaluated condition",
     "#define HAS_COUNTER defined(__COUNTER__)\n" + disabled("#if HAS_COUNTER") + kEvaluated +
         "int a = __COUNTER__;\n#endif\n",
     ""},
    {"the counter tested, then expanded in an evaluated condition",
     "#ifdef __COUNTER__\n#endif\n" + disabled("#elif defined(__COUNTER__) && __COUNTER__ > 0", true) +
         kEvaluated + "#endif\n",
     "__COUNTER__"},
    {"the date and time only tested",
     "#ifdef __DATE__\n#endif\n  #  ifndef __TIME__\n#endif\n" + disabled("#if defined(__TIMESTAMP__)") +
         "#elifdef __BASE_FILE__\n#elifndef __INCLUDE_LEVEL__\n#endif\n",
     ""},
    {"the date tested, then expanded in code", "#ifdef __DATE__\nconst char* d = __DATE__;\n#endif\n",
     "__DATE__"},
    {"the date after defined outside a condition", "#define HAS_DATE defined(__DATE__)\nint defined;\n",
     "__DATE__"},
    {"a pushed macro", "_Pragma(\"push_macro(\\\"X\\\")\")\n", "push_macro"},
    {"a pushed macro in the Microsoft spelling", "__pragma(push_macro(\"X\"))\n", "push_macro"},
    {"a popped macro through a macro", "#define P(x) _Pragma(#x)\nP(pop_macro(\"X\"))\n", "pop_macro"},
    {"a popped macro after code on the directive's line", "int a; #pragma pop_macro(\"X\")\n", "pop_macro"},
    {"a pushed macro in a directive spliced over lines", "#pragma \\\npush_macro(\"X\")\n", "push_macro"},
    {"macros pushed and popped by directives, as Boost does",
     "#   pragma push_macro(\"or\")\n#undef or\n\t# pragma\tpop_macro(\"or\")\n", ""},
    {"the base file", "const char* b = __BASE_FILE__;\n", "__BASE_FILE__"},
    {"the include level", "int l = __INCLUDE_LEVEL__;\n", "__INCLUDE_LEVEL__"},
    {"a once pragma operator", "_Pragma(\"once\")\nint a;\n", "_Pragma(\"once\")"},
    {"a once pragma operator with blanks", "_Pragma ( \"once\" )\n", "_Pragma(\"once\")"},
    {"a once pragma in the Microsoft spelling", "__pragma(once)\n", "_Pragma(\"once\")"},
    {"the dependency pragma", "#pragma GCC dependency \"/proj/parse.y\"\n", "GCC dependency"},
    {"the dependency pragma with a comment between its words", "#pragma GCC /**/ dependency \"parse.y\"\n",
     "GCC dependency"},
    {"a word between GCC and dependency", "#pragma GCC /* a */ dependency \"parse.y\"\n", ""},
    {"other pragma operators", "_Pragma(\"GCC diagnostic push\") int once = 1; _Pragma (#message)\n", ""},
    {"longer words holding the names", "int my__DATE__x = 1, push_macros = 2, __COUNTER__2 = 3;\n", ""},
    {"a once pragma directive (the pre-processing comments it out)", "#pragma once\n", ""},
    // Lines of code are passed over whole: a splice carries the next line into them.
    {"a hash that a splice carries into a line of code", "int a = 1; \\\n#if __COUNTER__\n#endif\n", ""},
    {"a hash that a CR LF splice carries into a line of code", "int a; \\\r\n#if __COUNTER__\r\n#endif\r\n",
     ""},
    {"a hash after two backslashes and a newline", "int a; \\\\\n#if __COUNTER__\n#endif\n", ""},
    {"a condition after a line of code spliced over lines", "int a = \\\n  1;\n#if __COUNTER__\n#endif\n",
     "__COUNTER__"},
    {"a condition right after a splice that ends the text's first line", "\\\n\n#if __COUNTER__\n#endif\n",
     "__COUNTER__"},
    {"a condition after blanks at the text's start", " \t #if __COUNTER__\n#endif\n", "__COUNTER__"},
    {"a condition after CR LF line ends", "int a;\r\n\t# if __COUNTER__\r\n#endif\r\n", "__COUNTER__"},
    {"a condition after hashes inside lines of code",
     "int a; // #1\nconst char* h = \"#\";\n#if __COUNTER__\n#endif\n", "__COUNTER__"},
    {"the counter through a chain of macros into an evaluated condition",
     "#define A(x) x\n#define B A(__COUNTER__)\n#define C \\\n  B\n" + disabled("#if C") + kEvaluated +
         "#endif\n",
     "__COUNTER__"},
    {"the counter through macros defined after the evaluated condition",
     disabled("#if C") + kEvaluated + "#endif\n#define C B\n#define B __COUNTER__\n", "__COUNTER__"},
    // A definition is read on its name alone until a directive leads to it;
    // where a splice may break the names, the joined line is read.
    {"a definition whose directive name a splice breaks",
     "#def\\\nine N __COUNTER__\n" + disabled("#if N") + kEvaluated + "#endif\n", "__COUNTER__"},
    {"a definition whose macro name comes after a splice",
     "# \t define \\\n  N __COUNTER__\n" + disabled("#if N") + kEvaluated + "#endif\n", "__COUNTER__"},
    {"a definition whose macro name a splice breaks",
     "#define N\\\nAME __COUNTER__\n#define N 1\n" + disabled("#if NAME") + kEvaluated + "#endif\n",
     "__COUNTER__"},
    {"a definition spliced over lines after its name, with CR LF ends",
     "#define N 1 + \\\r\n  __COUNTER__\r\n" + disabled("#if N") + kEvaluated + "#endif\r\n", "__COUNTER__"},
    {"a hash that a splice carries into a directive passed over",
     "#error a \\\n#if __COUNTER__\n#endif\n#pragma b \\\n  # include __COUNTER__\n", ""},
};
} // namespace

// The words are found at every place of a text, its first and last bytes too,
// and never as part of a longer word.
TEST(KeptMacrosCheckTest, WordsAreFoundWhereverTheyStand)
{
    // found may differ from word: __pragma(once) is reported in the _Pragma("once") spelling, and
    // dependency is reported as "GCC dependency".
    struct Placed
    {
        const char* word;
        const char* after; // what follows the word
        const char* found;
    };
    const Placed placed[] = {{"__DATE__", "", "__DATE__"},
                             {"__TIME__", "", "__TIME__"},
                             {"__TIMESTAMP__", "", "__TIMESTAMP__"},
                             {"__BASE_FILE__", ";", "__BASE_FILE__"},
                             {"__INCLUDE_LEVEL__", "", "__INCLUDE_LEVEL__"},
                             {"push_macro", "(\"X\")", "push_macro"},
                             {"pop_macro", "", "pop_macro"},
                             {"_Pragma", "(\"once\")", "_Pragma(\"once\")"},
                             {"__pragma", "(once)", "_Pragma(\"once\")"},
                             {"dependency", "", "GCC dependency"},
                             {"#if __COUNTER__", "\n#endif", "__COUNTER__"}};
    // Each word is checked behind 0 to 40 blanks, so it begins at every offset in that range.
    for (const Placed& test : placed)
        for (size_t blanks = 0; blanks <= 40; ++blanks)
        {
            const std::string before = std::string(blanks, ' ') + (test.found[0] == 'G' ? "GCC " : "");
            SCOPED_TRACE(before + test.word + test.after);
            // Where after is empty, the word's last byte is also the text's last byte; the #if
            // entry needs "\n#endif" to close its condition.
            EXPECT_EQ(KeptMacrosCheck::find(before + test.word + test.after), test.found);
            // Glued to a word character the word is another word.
            if (test.word[0] != '#')
            {
                // '$' counts as a word character here, so "__DATE__$" must yield nothing, and in
                // the next check so must "$__DATE__".
                EXPECT_EQ(KeptMacrosCheck::find(before + test.word + "$" + test.after), "");
                EXPECT_EQ(KeptMacrosCheck::find(std::string(blanks, ' ') + "$" + test.word + test.after), "");
            }
        }
}

// Every entry of kCases is first checked without a workspace.
TEST(KeptMacrosCheckTest, WhatTheCompileElsewhereWouldReadOtherwiseIsFound)
{
    for (const CheckCase& test : kCases)
    {
        SCOPED_TRACE(test.title);
        EXPECT_EQ(KeptMacrosCheck::find(test.text), test.found);
    }
    Quarn::TestSupport::TempTree tree;
    // findInFile reads the file and gives find's answer for its text; a missing file gives
    // "unreadable", so a failed read is not mistaken for a text in which nothing was found.
    EXPECT_EQ(KeptMacrosCheck::findInFile(tree.write("a.cpp.i", "#if __COUNTER__\n#endif\n")), "__COUNTER__");
    EXPECT_EQ(KeptMacrosCheck::findInFile(tree.write("b.cpp.i", "int b;\n")), "");
    EXPECT_EQ(KeptMacrosCheck::findInFile(tree.path("missing.i")), "unreadable");
}

TEST(KeptMacrosCheckTest, OneWorkspaceChecksTextAfterTextAsAFreshOneWould)
{
    // A macro the first text defines with the counter is no macro of the second.
    const std::string counted = "#define N __COUNTER__\n" + disabled("#if N > 0") + kEvaluated + "#endif\n";
    // Here N was never defined, so "#if N > 0" expands nothing, and __COUNTER__ stands only in
    // plain code inside the evaluated branch. The answer is empty only if the workspace has
    // dropped the N that counted defined.
    const std::string uncounted = disabled("#if N > 0") + kEvaluated + "int a = __COUNTER__;\n#endif\n";
    std::vector<CheckCase> cases(std::begin(kCases), std::end(kCases));
    cases.push_back({"the counter through a macro", counted, "__COUNTER__"});
    cases.push_back({"the same macro undefined", uncounted, ""});
    // Appends the list reversed, so with K entries in kCases the loop checks 2K + 4 texts. Each
    // case runs in both orders: counted directly precedes uncounted in the first half and follows
    // it in the second.
    cases.insert(cases.end(), cases.rbegin(), cases.rend());
    // One workspace serves every check in turn, and each answer must match the expected answer
    // that a fresh check gives.
    KeptMacrosCheck::Workspace workspace;
    for (const CheckCase& test : cases)
    {
        SCOPED_TRACE(test.title);
        // The text lives no longer than its check, as the hook's buffer holds the next text.
        const std::string text = test.text;
        EXPECT_EQ(KeptMacrosCheck::find(text, workspace), test.found);
    }
}

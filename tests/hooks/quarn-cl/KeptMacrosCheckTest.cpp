// Which pre-processed texts with their macros kept are pre-processed again in
// full: those whose compile elsewhere would not read them as this machine does.

#include "hooks/quarn-cl/KeptMacrosCheck.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

using Quarn::Hook::KeptMacrosCheck;

namespace
{
struct CheckCase
{
    const char* title;
    std::string text;
    std::string found; // empty: the kept macros compile elsewhere as here
};

const CheckCase kCases[] = {
    {"plain code with macros", "#define EQ(a, b) ((a) == (b))\nint f(int x) { return EQ(x, 1); }\n", ""},
    {"the date", "const char* d = __DATE__;\n", "__DATE__"},
    {"the time", "const char* t = __TIME__;\n", "__TIME__"},
    {"the time stamp", "const char* s = __TIMESTAMP__;\n", "__TIMESTAMP__"},
    {"the counter in a condition", "#if __COUNTER__ > 0\n#endif\n", "__COUNTER__"},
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
    {"other pragma operators", "_Pragma(\"GCC diagnostic push\") int once = 1; _Pragma (#message)\n", ""},
    {"longer words holding the names", "int my__DATE__x = 1, push_macros = 2, __COUNTER__2 = 3;\n", ""},
    {"a once pragma directive (the pre-processing comments it out)", "#pragma once\n", ""},
};
} // namespace

TEST(KeptMacrosCheckTest, WhatTheCompileElsewhereWouldReadOtherwiseIsFound)
{
    for (const CheckCase& test : kCases)
    {
        SCOPED_TRACE(test.title);
        EXPECT_EQ(KeptMacrosCheck::find(test.text), test.found);
    }
    Quarn::TestSupport::TempTree tree;
    EXPECT_EQ(KeptMacrosCheck::findInFile(tree.write("a.cpp.i", "int a = __COUNTER__;\n")), "__COUNTER__");
    EXPECT_EQ(KeptMacrosCheck::findInFile(tree.write("b.cpp.i", "int b;\n")), "");
    EXPECT_EQ(KeptMacrosCheck::findInFile(tree.path("missing.i")), "unreadable");
}

// The compiler options a job of another agent may not carry.

#include "agent/CompilerOptionCheck.h"

#include <gtest/gtest.h>

using Quarn::Agent::findDisallowedOption;
using Quarn::Agent::withoutIncludeSearch;

TEST(CompilerOptionCheckTest, OptionsThatNameOutputFilesOrLoadCodeAreFoundInBothSpellings)
{
    for (const char* option : {"/Fax.asm",
                               "-Fa",
                               "/Fex.exe",
                               "-Fe",
                               "/Fmx.map",
                               "/Fpx.pch",
                               "-Fp",
                               "/FRx.sbr",
                               "/Frx.sbr",
                               "/Fix.i",
                               "/B1evil.so",
                               "-B2evil",
                               "/Bxevil",
                               "/clang:-o/tmp/x",
                               "-clang:-o",
                               "-Xclang",
                               "/Xclang",
                               "-fplugin=/tmp/p.so",
                               "-fplugin-arg-x-y",
                               "-fpass-plugin=/tmp/p.so",
                               "/analyze:plugin/tmp/p.dll",
                               "-analyze:pluginx",
                               "@more.rsp",
                               "-Fo/tmp/x.obj",
                               "-Fd/tmp/x.pdb",
                               "/o/tmp/x.obj",
                               "-o",
                               "--Xclang",
                               "--config=/tmp/more.cfg",
                               "--config",
                               "/Fe/tmp/dir with blank/x.exe",
                               "/Fp/tmp/dir with blank/p.pch",
                               "/FI/etc/passwd",
                               "-FIpch.h",
                               "/FI",
                               "/Tp/etc/passwd",
                               "/Tc/etc/passwd",
                               "-Tp/etc/passwd",
                               "-fsanitize-ignorelist=/etc/passwd",
                               "-fsanitize-blacklist=/etc/passwd",
                               "/clang:-fplugin=/tmp/p.so",
                               "-Wp,-include,/etc/passwd",
                               "/Yupch.h",
                               "/Ycpch.h",
                               "/etc/passwd",
                               "a.cpp",
                               "/DX=__has_include(\"/etc/x\")",
                               "-DX=_Pragma(\"GCC dependency \\\"/etc/x\\\"\")",
                               "/Zc:/etc/x",
                               "/std:c++17 -FI/etc/passwd",
                               "/wdx",
                               "/O2/etc/passwd",
                               "/analyze"})
    {
        SCOPED_TRACE(option);
        EXPECT_EQ(findDisallowedOption({"/c", "/nologo", option, "/EHsc"}), option);
    }
}

TEST(CompilerOptionCheckTest, OrdinaryCompileOptionsAndTheOnesThisAgentPlacesAreAllowed)
{
    const std::vector<std::string> args{"/c",
                                        "/nologo",
                                        "/EHsc",
                                        "/O2",
                                        "/Od",
                                        "/Zi",
                                        "/Z7",
                                        "/MD",
                                        "/MTd",
                                        "/W4",
                                        "/WX",
                                        "/DNAME=1",
                                        "-DX",
                                        "/Iinclude",
                                        "/Fox64\\Debug\\",
                                        "/Fdx64/vc.pdb",
                                        "/openmp",
                                        "-openmp",
                                        "/std:c++17",
                                        "/GS",
                                        "/TP",
                                        "/showIncludes",
                                        "/FS",
                                        "/D",
                                        "NAME=a b",
                                        "/DSTR=\"x y\"",
                                        "/I",
                                        "dir with blank",
                                        "/external:I",
                                        "ext",
                                        "/sdl",
                                        "/permissive-",
                                        "/Zc:wchar_t",
                                        "/Zc:forScope",
                                        "/Zc:inline",
                                        "/fp:precise",
                                        "/external:W3",
                                        "/Gd",
                                        "/errorReport:prompt",
                                        "/diagnostics:column",
                                        "/Gy",
                                        "/Oi",
                                        "/GL",
                                        "/Gm-",
                                        "/WX-",
                                        "/RTC1",
                                        "/JMC",
                                        "/ZI",
                                        "/wd4996",
                                        "/w14242",
                                        "/arch:AVX2",
                                        "/utf-8",
                                        "/bigobj",
                                        "/MP",
                                        "/MP4",
                                        "/X"};
    EXPECT_EQ(findDisallowedOption(args), "");
    EXPECT_EQ(findDisallowedOption({}), "");
}

TEST(CompilerOptionCheckTest, AMacroOrIncludeOptionWithoutItsValueOrWithAHarmfulOneIsRefused)
{
    using Args = std::vector<std::string>;
    const struct
    {
        Args args;
        std::string refused;
    } cases[] = {
        {{"/c", "/D"}, "/D"},
        {{"/c", "/I"}, "/I"},
        {{"/D", "X=__has_include_next(<x>)"}, "/D"},
        {{"/U", "#include \"x\""}, "/U"},
        {{"/D", "NAME=1", "/etc/passwd"}, "/etc/passwd"},
        {{"/I", "/etc", "/etc/passwd"}, "/etc/passwd"},
        {{"/D", "NAME=1", "/Fo/tmp/x.obj"}, ""},
    };
    for (const auto& test : cases)
        EXPECT_EQ(findDisallowedOption(test.args), test.refused);
}

TEST(CompilerOptionCheckTest, IncludeSearchOptionsAndTheirValuesGiveWayToOneX)
{
    using Args = std::vector<std::string>;
    const struct
    {
        Args args;
        Args kept;
    } cases[] = {
        {{"/c", "/Iinclude", "-I/usr/include", "/EHsc"}, {"/c", "/EHsc", "/X"}},
        {{"/I", "include", "-I", "/usr/include", "/c"}, {"/c", "/X"}},
        {{"/FI/etc/os-release", "/FI", "pch.h", "/FIa b.h", "/Iinclude dir"}, {"/X"}},
        {{"/external:I", "ext", "/external:Iext", "/external:env:INCLUDE", "/external:W4"},
         {"/external:W4", "/X"}},
        {{"/imsvc", "/sys", "-imsvc/sys", "/X", "-X"}, {"/X"}},
        {{"/Fix.i", "/Fox64\\Debug\\", "/DINCLUDE=1", "/Xclang"},
         {"/Fix.i", "/Fox64\\Debug\\", "/DINCLUDE=1", "/Xclang", "/X"}},
        {{}, {"/X"}},
    };
    for (const auto& test : cases)
        EXPECT_EQ(withoutIncludeSearch(test.args), test.kept);
}

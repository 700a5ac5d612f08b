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
                               "/Fp/tmp/dir with blank/p.pch"})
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
                                        "/FIpch.h",
                                        "/Fox64\\Debug\\",
                                        "/Fdx64/vc.pdb",
                                        "/DNAME=a b /Fp/tmp/x.pch",
                                        "/openmp",
                                        "-openmp",
                                        "/std:c++17",
                                        "/analyze",
                                        "/GS",
                                        "/Yustdafx.h",
                                        "/TP",
                                        "/showIncludes",
                                        "/FS"};
    EXPECT_EQ(findDisallowedOption(args), "");
    EXPECT_EQ(findDisallowedOption({}), "");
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
        // One argument is one argument: a define that holds an include option stays.
        {{"/DX=1 /FIevil.h", "/D", "Y /I/etc"}, {"/DX=1 /FIevil.h", "/D", "Y /I/etc", "/X"}},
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

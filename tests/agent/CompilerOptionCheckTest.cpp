// The compiler options a job of another agent may not carry.

#include "agent/CompilerOptionCheck.h"

#include <gtest/gtest.h>

using Quarn::Agent::findDisallowedOption;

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
                               "\"/Fe/tmp/quoted.exe\""})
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
                                        "/Fo\"x64\\Debug\\\\\"",
                                        "/Fdx64/vc.pdb",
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

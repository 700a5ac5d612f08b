// The installed programs load only the libraries of the layers they use: a program
// without the compilation cache does not load SQLite.

#include "support/InstalledTree.h"

#include <gtest/gtest.h>

#include <string>

using Quarn::TestSupport::InstalledTree;
using Quarn::TestSupport::runProgram;

namespace
{
struct LinkageCase
{
    const char* program;
    bool loadsSqlite;
};

class ProgramLinkageTest : public ::testing::TestWithParam<LinkageCase>
{
protected:
    // One installed tree serves every case of the suite; it is built once before the first case
    // and deleted after the last.
    static void SetUpTestSuite() { tree = new InstalledTree(); }
    static void TearDownTestSuite()
    {
        delete tree;
        tree = nullptr;
    }
    static InstalledTree* tree;
};

InstalledTree* ProgramLinkageTest::tree = nullptr;

TEST_P(ProgramLinkageTest, LoadsSqliteOnlyWithTheCache)
{
    const LinkageCase& c = GetParam();
    // ldd lists each shared library the dynamic loader resolves for the program, dependencies of
    // dependencies included, so an indirect link to SQLite is caught too.
    const auto run = runProgram("/usr/bin/ldd", {tree->program(c.program)}, tree->root(), {});
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    // Every program needs Poco Foundation, so this also shows ldd printed a real library list
    // rather than empty output.
    EXPECT_NE(run.output.find("libPocoFoundation"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("sqlite") != std::string::npos, c.loadsSqlite) << run.output;
    // Poco Data must appear exactly when SQLite does.
    EXPECT_EQ(run.output.find("libPocoData") != std::string::npos, c.loadsSqlite) << run.output;
}

INSTANTIATE_TEST_SUITE_P(Installed, ProgramLinkageTest,
                         ::testing::Values(LinkageCase{"quarn-vs-solution-enabler", false},
                                           LinkageCase{"quarn-cl", false}, LinkageCase{"quarn-agent", true},
                                           LinkageCase{"quarn-scheduler", true}),
                         [](const auto& testInfo)
                         {
                             // Test names take only letters, digits and underscores, so "quarn-cl"
                             // becomes "quarn_cl".
                             std::string name = testInfo.param.program;
                             for (char& ch : name)
                                 if (ch == '-')
                                     ch = '_';
                             return name;
                         });
} // namespace

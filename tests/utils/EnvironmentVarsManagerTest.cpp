/*
 * Tests EnvironmentVars, a name-to-value map, and EnvironmentVarsManager. The manager loads
 * variables from files and from the process environment, writes them back to the process or to a
 * file, and logs loaded values with secret ones masked. File loading is tested line by line
 * through parametrized cases. The manager keeps values it already holds: a later file adds only
 * new names. Saved files use sorted CRLF lines and are readable by their owner only.
 */
#include "utils/EnvironmentVarsManager.h"
#include "support/LogCapture.h"
#include "support/TempTree.h"

#include <Poco/Environment.h>
#include <Poco/File.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

using Quarn::TestSupport::LogCapture;
using Quarn::TestSupport::TempTree;
using Quarn::Utils::EnvironmentVars;
using Quarn::Utils::EnvironmentVarsManager;
using Quarn::Utils::maskedEnvironmentValue;

TEST(EnvironmentVars, AccessorsAndCheckedAccess)
{
    // has() is case-sensitive, get() falls back to its default, and at() throws std::out_of_range
    // for a missing name.
    EnvironmentVars vars(EnvironmentVars::VarMap{{"A", "1"}});
    EXPECT_TRUE(vars.has("A"));
    EXPECT_FALSE(vars.has("a"));
    EXPECT_EQ(vars.get("B", "none"), "none");
    EXPECT_EQ(vars.at("A"), "1");
    EXPECT_THROW(vars.at("B"), std::out_of_range);
    // Setting the map to its own contents leaves the single entry in place.
    vars.setVars(vars.getVars());
    EXPECT_EQ(vars.getVars().size(), 1u);
}

// name becomes the test-name suffix through the lambda at the end of the instantiation.
struct FileLineCase
{
    const char* name;
    const char* content;
    std::map<std::string, std::string> expected;
};

class EnvironmentFileLoad : public ::testing::TestWithParam<FileLineCase>
{
};

TEST_P(EnvironmentFileLoad, LoadsTheVariablesOfTheLines)
{
    TempTree tree;
    EnvironmentVarsManager manager;
    // Each case writes its content to a file and expects exactly the listed variables.
    ASSERT_TRUE(manager.loadFile(tree.write("vars.env", GetParam().content)));
    EXPECT_EQ(manager.getEnvironmentVars().getVars(), GetParam().expected);
}

// Blanks around name and value are trimmed, and the first value of a repeated name is kept. In
// "=C:=C:\dir" the leading "=" is dropped and the name ends at the next "=", giving "C:" =
// "C:\dir". An empty value, a line without "=", a blank line and a lone "=" each add nothing. A
// last line without an ending is still read.
INSTANTIATE_TEST_SUITE_P(
    Lines, EnvironmentFileLoad,
    ::testing::Values(FileLineCase{"BlanksAroundNameAndValue", "  NAME  =  value  \r\n", {{"NAME", "value"}}},
                      // A value holding "=" is kept whole, as saveFile writes it.
                      FileLineCase{"ValueHoldingEquals", "CL=/DX=1 /DY=2\r\n", {{"CL", "/DX=1 /DY=2"}}},
                      FileLineCase{"FirstOccurrenceWins", "A=first\nA=second\n", {{"A", "first"}}},
                      FileLineCase{"LeadingEquals", "=C:=C:\\dir\r\n", {{"C:", "C:\\dir"}}},
                      FileLineCase{"LinesWithoutNameOrValue", "EMPTY=\r\nNOEQUALS\r\n\r\n=\r\n", {}},
                      FileLineCase{"LastLineWithoutEnd", "LAST=no line end", {{"LAST", "no line end"}}}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(EnvironmentVarsManager, LoadFileKeepsEarlierValuesAndRereadsEarlierLines)
{
    TempTree tree;
    EnvironmentVarsManager manager(EnvironmentVars::VarMap{{"KEEP", "old"}});
    // A missing file returns false, but its path is still recorded.
    EXPECT_FALSE(manager.loadFile(tree.path("missing.env")));
    EXPECT_EQ(manager.getFilePath(), tree.path("missing.env"));
    ASSERT_TRUE(manager.loadFile(tree.write("one.env", "KEEP=new\r\nONE=1\r\n")));
    // KEEP stays "old": a file value does not replace one already held.
    EXPECT_EQ(manager.getEnvironmentVars().at("KEEP"), "old");

    // ONE is erased from the held variables; after the second load it is "1" again, which the test
    // attributes to the lines of the first file being read once more.
    manager.getEnvironmentVars().getVars().erase("ONE");
    ASSERT_TRUE(manager.loadFile(tree.write("two.env", "TWO=2\r\n")));
    EXPECT_EQ(manager.getEnvironmentVars().at("ONE"), "1"); // lines of the first file again
    EXPECT_EQ(manager.getEnvironmentVars().at("TWO"), "2");
}

TEST(EnvironmentVarsManager, SaveFileWritesSortedCrLfLinesReadableByOwnerOnly)
{
    TempTree tree;
    EnvironmentVarsManager manager(EnvironmentVars::VarMap{{"b", "x"}, {"B", "y=z"}, {"A", ""}});
    std::string path = tree.path("out.env");
    ASSERT_TRUE(manager.saveFile(path));
    // Lines are sorted byte-wise, so "A" and "B" come before "b", and a value holding "=" is
    // written unchanged.
    EXPECT_EQ(TempTree::read(path), "A=\r\nB=y=z\r\nb=x\r\n");
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // Only the owner may read or write the file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    EnvironmentVarsManager reread;
    ASSERT_TRUE(reread.loadFile(path));
    // Reading the file back keeps the "=" inside the value.
    EXPECT_EQ(reread.getEnvironmentVars().at("B"), "y=z");
}

TEST(EnvironmentVarsManager, SaveFileThatCannotBeWrittenIsReported)
{
    TempTree tree;
    EnvironmentVarsManager manager(EnvironmentVars::VarMap{{"A", "1"}});
    // A path below directories that do not exist fails; so does the path built from an empty name.
    EXPECT_FALSE(manager.saveFile(tree.path("no/such/dir/out.env")));
    EXPECT_FALSE(manager.saveFile(tree.path("")));
}

TEST(EnvironmentVarsManager, ProcessEnvironmentRoundTrip)
{
    Poco::Environment::set("QUARN_TEST_ENV_ROUND_TRIP", "a=b");
    EnvironmentVarsManager manager(
        EnvironmentVars::VarMap{{"QUARN_TEST_ENV_ROUND_TRIP", "stale"}, {"QUARN_TEST_ONLY_IN_SET", "1"}});
    // The process value replaces "stale", while a name absent from the process keeps its own
    // value.
    manager.loadProcessEnvironment();
    EXPECT_EQ(manager.getEnvironmentVars().at("QUARN_TEST_ENV_ROUND_TRIP"), "a=b");
    EXPECT_EQ(manager.getEnvironmentVars().at("QUARN_TEST_ONLY_IN_SET"), "1");

    EnvironmentVarsManager apply(EnvironmentVars::VarMap{{"QUARN_TEST_APPLIED", "yes"}});
    // applyToProcess sets each held variable in the process environment.
    apply.applyToProcess();
    EXPECT_EQ(Poco::Environment::get("QUARN_TEST_APPLIED"), "yes");
}

TEST(EnvironmentVarsManager, LogLinesMaskSecretValues)
{
    TempTree tree;
    LogCapture capture;
    EnvironmentVarsManager manager;
    ASSERT_TRUE(manager.loadFile(tree.write("s.env", "GITHUB_TOKEN=abc123\r\nPATH=/bin\r\n")));
    // One log line per variable, with the secret value shown as "***". The stored value itself
    // stays unmasked.
    EXPECT_TRUE(capture.contains("File Env Vars are GITHUB_TOKEN=***"));
    EXPECT_TRUE(capture.contains("File Env Vars are PATH=/bin"));
    EXPECT_FALSE(capture.contains("abc123"));
    EXPECT_EQ(manager.getEnvironmentVars().at("GITHUB_TOKEN"), "abc123");
}

TEST(EnvironmentVars, MaskedValueByName)
{
    // Names holding key, password or authorization are masked regardless of case; INCLUDE keeps
    // its value.
    EXPECT_EQ(maskedEnvironmentValue("api_key", "v"), "***");
    EXPECT_EQ(maskedEnvironmentValue("Db_Password", "v"), "***");
    EXPECT_EQ(maskedEnvironmentValue("HTTP_AUTHORIZATION", "v"), "***");
    EXPECT_EQ(maskedEnvironmentValue("INCLUDE", "v"), "v");
}

// The installed hook's layered configuration: which file's logging.level the
// hook uses, seen in the "Log level set to %d" line it logs at start.

#include "support/InstalledTree.h"

#include <Poco/File.h>

#include <gtest/gtest.h>

#include <memory>

using namespace Quarn::TestSupport;

namespace
{
class HookConfigurationTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { tree = std::make_unique<InstalledTree>(); }
    static void TearDownTestSuite() { tree.reset(); }

    // Runs the hook without arguments (it sets up logging, then ends with 1) and
    // returns what it logged to standard error.
    std::string runHook()
    {
        std::map<std::string, std::string> variables;
        variables["QUARN_PLATFORM_ROOT"] = tree->root();
        variables["QUARN_AGENT_ADDRESS"] = "127.0.0.1";
        const ProgramRun run = runProgram(tree->program("quarn-cl_x64"), {}, tree->root(), variables);
        EXPECT_EQ(run.exitCode, 1) << run.errors;
        return run.errors;
    }

    static std::string configFile(const char* level)
    {
        const std::string setting =
            level == nullptr ? std::string() : std::string("<logging><level>") + level + "</level></logging>";
        return "<config>" + setting + "<cluster_secret_key>QRN7K2MX9BV4TW8HP</cluster_secret_key></config>\n";
    }

    static std::unique_ptr<InstalledTree> tree;
};
std::unique_ptr<InstalledTree> HookConfigurationTest::tree;
} // namespace

TEST_F(HookConfigurationTest, QuarnCommonXmlAnswersBeforeTheHooksOwnFile)
{
    const struct
    {
        const char* common; // logging.level in quarn-common.xml; null: not set there
        const char* hook;   // ... in quarn-cl.xml
        const char* expectedLine;
    } cases[] = {
        {"debug", "trace", "Log level set to 7"},
        {"debug", nullptr, "Log level set to 7"},
        {nullptr, "trace", "Log level set to 8"},
        {"information", "debug", "Log level set to 6"},
        {nullptr, nullptr, nullptr}, // the hook's default, warning, logs no such line
    };
    const std::string configDirectory = tree->path("var/opt/Quarn/config/");
    for (const auto& c : cases)
    {
        writeTextFile(configDirectory + "quarn-common.xml", configFile(c.common));
        writeTextFile(configDirectory + "quarn-cl.xml", configFile(c.hook));
        const std::string errors = runHook();
        const std::string label = std::string(c.common ? c.common : "-") + " / " + (c.hook ? c.hook : "-");
        if (c.expectedLine == nullptr)
            EXPECT_EQ(errors.find("Log level set to"), std::string::npos) << label << "\n" << errors;
        else
            EXPECT_NE(errors.find(c.expectedLine), std::string::npos) << label << "\n" << errors;
    }
}

TEST_F(HookConfigurationTest, TheInstalledDefaultsLogAtInformationAsQuarnCommonXmlSays)
{
    const std::string configDirectory = tree->path("var/opt/Quarn/config/");
    for (const char* name : {"quarn-common.xml", "quarn-cl.xml"})
    {
        Poco::File file(configDirectory + name);
        if (file.exists())
            file.remove();
    }
    const std::string errors = runHook();
    EXPECT_TRUE(Poco::File(configDirectory + "quarn-common.xml").exists());
    EXPECT_TRUE(Poco::File(configDirectory + "quarn-cl.xml").exists());
    EXPECT_NE(errors.find("Log level set to 6"), std::string::npos) << errors;
}

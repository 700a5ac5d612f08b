/*
 * Tests how MonitorConfig finds, layers, reloads and updates the monitor's XML configuration in a
 * private installation that MonitorTestTree lays out. Each test writes its files first and then
 * calls the fixture's config(), which records the installed components and only then builds
 * InstallPaths and MonitorConfig, in that order. loadConfiguration then picks one directory,
 * either beside the executable or the configuration directory, and merges the common, program,
 * dynamic and (with the agent installed) agent layers. The remaining tests cover the agent's uuid
 * and its pending state, saving the dynamic layer, and the "key=value;" update texts, including
 * how they are logged.
 */
#include "monitor/MonitorConfig.h"
#include "MonitorTestTree.h"
#include "support/LogCapture.h"
#include "support/TestAccounts.h"
#include "utils/DefaultConfigTexts.h"
#include "utils/InstallPaths.h"

#include <Poco/File.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>

namespace Quarn::Monitor
{
namespace
{
using Testing::MonitorTestTree;
using TestSupport::LogCapture;

// The application name handed to every MonitorConfig the fixture builds.
const char* const appName = "quarn-monitor";

// Members are destroyed in reverse order of declaration, so monitorConfig and installPaths go
// before the test tree whose files they were built from.
class MonitorConfigTest : public ::testing::Test
{
protected:
    // Builds the install paths and the configuration once the tree is laid out.
    MonitorConfig& config(const std::string& components = "monitor")
    {
        // The component list has to be on disk before InstallPaths is constructed, so selection
        // comes first; a second call rewrites it and builds fresh InstallPaths and MonitorConfig
        // objects.
        test.selectComponents(components);
        installPaths = std::make_unique<Utils::InstallPaths>();
        monitorConfig = std::make_unique<MonitorConfig>(appName, *installPaths);
        return *monitorConfig;
    }

    MonitorTestTree test;
    std::unique_ptr<Utils::InstallPaths> installPaths;
    std::unique_ptr<MonitorConfig> monitorConfig;
};

// The executable's directory holds files, so the configuration directory's port 8000 is never
// read. For scheduler.ip_port the common file's 6000 wins over the monitor file's 7000, while
// ip_address, which only the monitor file holds, still comes through the merge.
TEST_F(MonitorConfigTest, FilesBesideTheExecutableAreUsedAndTheCommonFileAnswersFirst)
{
    test.writeConfig(
        test.executableDirectory(), "quarn-common.xml",
        "<cluster_secret_key>S1</cluster_secret_key><scheduler><ip_port>6000</ip_port></scheduler>");
    test.writeConfig(test.executableDirectory(), "quarn-monitor.xml",
                     "<scheduler><ip_port>7000</ip_port><ip_address>10.1.2.3</ip_address></scheduler>");
    test.writeConfig(test.configDirectory(), "quarn-monitor.xml",
                     "<scheduler><ip_port>8000</ip_port></scheduler>");

    MonitorConfig& monitor = config();
    monitor.loadConfiguration(test.executableDirectory());

    EXPECT_EQ(monitor.getConfig().getString("scheduler.ip_port"), "6000");
    EXPECT_EQ(monitor.getConfig().getString("scheduler.ip_address"), "10.1.2.3");
    EXPECT_EQ(monitor.getConfigDirectory(), test.executableDirectory());
    // The dynamic file is placed in the chosen directory and created by the load itself, since the
    // test never writes it.
    EXPECT_EQ(monitor.getDynamicConfigPath(), test.executableDirectory() + "quarn-monitor.dynamic.xml");
    EXPECT_TRUE(Poco::File(monitor.getDynamicConfigPath()).exists());
    // InstallPaths is told about the chosen directory too, so it reports the executable's
    // directory here.
    EXPECT_EQ(installPaths->getInstallDataConfigPath(), test.executableDirectory());
}

// With nothing beside the executable, both files are read from the configuration directory, and no
// dynamic file is left behind in the directory that was passed in.
TEST_F(MonitorConfigTest, TheConfigurationDirectoryIsTriedWhenTheExecutableDirectoryHoldsNothing)
{
    test.writeConfig(test.configDirectory(), "quarn-common.xml",
                     "<cluster_secret_key>S2</cluster_secret_key>");
    test.writeConfig(test.configDirectory(), "quarn-monitor.xml",
                     "<window_size><width>640</width></window_size>");

    MonitorConfig& monitor = config();
    monitor.loadConfiguration(test.executableDirectory());

    EXPECT_EQ(monitor.getConfig().getString("cluster_secret_key"), "S2");
    EXPECT_EQ(monitor.getConfig().getInt("window_size.width"), 640);
    EXPECT_EQ(monitor.getConfigDirectory(), test.configDirectory());
    EXPECT_FALSE(Poco::File(test.executableDirectory() + "quarn-monitor.dynamic.xml").exists());
}

// Components "agent,monitor" and no files anywhere: the configuration directory is filled with the
// default monitor and agent texts, a common file and a dynamic file, and the secret falls back to
// the default key.
TEST_F(MonitorConfigTest, WithoutAnyFileTheDirectoryIsCreatedAndFilledWithTheDefaults)
{
    MonitorConfig& monitor = config("agent,monitor");
    const auto started = std::chrono::steady_clock::now();
    monitor.loadConfiguration(test.executableDirectory());
    // Nothing waits for the agent's dynamic file while loading (that took 5 s
    // in each of the three loads).
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));

    EXPECT_EQ(TestSupport::TempTree::read(test.configDirectory() + "quarn-monitor.xml"),
              Utils::defaultMonitorConfigText());
    EXPECT_EQ(TestSupport::TempTree::read(test.configDirectory() + "quarn-agent.xml"),
              Utils::defaultAgentConfigText());
    struct stat info
    {
    };
    // stat is asserted first so the mode is only checked on a file that exists; masking with 0777
    // keeps the permission bits, and 0640 means read/write for the owner, read for the group and
    // nothing for others.
    ASSERT_EQ(::stat((test.configDirectory() + "quarn-common.xml").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    EXPECT_EQ(monitor.getConfig().getString("cluster_secret_key"), Utils::DEFAULT_CLUSTER_SECRET_KEY);
    EXPECT_TRUE(Poco::File(test.configDirectory() + "quarn-monitor.dynamic.xml").exists());
    EXPECT_EQ(monitor.getConfigDirectory(), test.configDirectory());
    EXPECT_EQ(monitor.getAgentUuid(), "");
    // It is to be waited for in the directory the files came from only.
    EXPECT_TRUE(monitor.agentUuidPending());
    EXPECT_EQ(monitor.getAgentDynamicConfigPath(), test.configDirectory() + "quarn-agent.dynamic.xml");
}

// The start-up of every program: a configuration directory of this account's
// own that lacks the program's file (another program wrote the common one
// first) gets its default, and the directory is the one recorded.
TEST_F(MonitorConfigTest, AConfigurationDirectoryWithOnlyTheCommonFileGetsTheMonitorsDefault)
{
    // Only a common file exists, in the configuration directory, so that directory is chosen. The
    // monitor's default text is written beside it, and the existing secret S4 is kept, not
    // replaced by the default.
    test.writeConfig(test.configDirectory(), "quarn-common.xml",
                     "<cluster_secret_key>S4</cluster_secret_key>");

    MonitorConfig& monitor = config();
    monitor.loadConfiguration(test.executableDirectory());

    EXPECT_EQ(TestSupport::TempTree::read(test.configDirectory() + "quarn-monitor.xml"),
              Utils::defaultMonitorConfigText());
    EXPECT_EQ(monitor.getMonitorConfigPath(), test.configDirectory() + "quarn-monitor.xml");
    EXPECT_EQ(monitor.getConfig().getString("cluster_secret_key"), "S4");
    EXPECT_EQ(installPaths->getInstallDataConfigPath(), test.configDirectory());
}

TEST_F(MonitorConfigTest, TheAgentsDynamicFileIsTakenFromTheDirectoryOfTheOtherFilesOnly)
{
    // Beside the executable lies only the agent's dynamic file: that directory
    // holds no configuration, so its file is not the one.
    test.writeConfig(test.executableDirectory(), "quarn-agent.dynamic.xml",
                     "<agent><uuid>EXE</uuid></agent>");
    // An empty common file is enough to make the configuration directory the chosen one, so the
    // agent's dynamic file is looked for there and the one beside the executable is ignored.
    test.writeConfig(test.configDirectory(), "quarn-common.xml", "");
    MonitorConfig& monitor = config("agent,monitor");
    monitor.loadConfiguration(test.executableDirectory());

    EXPECT_EQ(monitor.getAgentUuid(), "");
    EXPECT_EQ(monitor.getAgentDynamicConfig(), nullptr);
    EXPECT_TRUE(monitor.agentUuidPending());
    EXPECT_EQ(monitor.getAgentDynamicConfigPath(), test.configDirectory() + "quarn-agent.dynamic.xml");

    // Once found there, the uuid is known and nothing is pending.
    LogCapture log;
    // The capture is created before the call so the log line that setAgentUuid writes is caught.
    monitor.setAgentUuid("C-3");
    EXPECT_EQ(monitor.getAgentUuid(), "C-3");
    EXPECT_FALSE(monitor.agentUuidPending());
    EXPECT_TRUE(log.contains("Agent UUID is C-3"));
}

// The same agent files are present in both cases; only the installed components decide whether
// they are merged and whether the uuid A-1 is taken from the dynamic file.
TEST_F(MonitorConfigTest, TheAgentsFilesAreReadOnlyWhenTheAgentIsInstalled)
{
    test.writeConfig(test.configDirectory(), "quarn-monitor.xml", "");
    test.writeConfig(test.configDirectory(), "quarn-agent.xml", "<agent><slots>3</slots></agent>");
    test.writeConfig(test.configDirectory(), "quarn-agent.dynamic.xml", "<agent><uuid>A-1</uuid></agent>");

    struct Case
    {
        const char* components;
        bool agentLoaded;
    };
    for (const Case& c : {Case{"monitor,scheduler", false}, Case{"agent,monitor", true}})
    {
        SCOPED_TRACE(c.components);
        // Resetting first destroys the earlier configuration before config() replaces the
        // InstallPaths it was built from.
        monitorConfig.reset();
        MonitorConfig& monitor = config(c.components);
        monitor.loadConfiguration(test.configDirectory());
        EXPECT_EQ(monitor.getConfig().has("agent.slots"), c.agentLoaded);
        EXPECT_EQ(monitor.getAgentUuid(), c.agentLoaded ? "A-1" : "");
        EXPECT_EQ(monitor.getAgentDynamicConfig() != nullptr, c.agentLoaded);
    }
}

// Only root, and the agent for its own file, change what the monitor reads: an
// agent's dynamic file a member of the group put there (or a link of theirs)
// stops the load with an error that names it, as every other file does.
TEST_F(MonitorConfigTest, TheAgentsDynamicFileIsReadOnlyWhenRootOrTheServiceAccountPutItThere)
{
    // The rows need a service account and a group member to own the planted files; when they
    // cannot be set up, the test is skipped instead of failing.
    TestSupport::TestAccounts accounts(
        {{MonitorTestTree::kServiceAccount, TestSupport::TestAccounts::Kind::Service},
         {MonitorTestTree::kMember, TestSupport::TestAccounts::Kind::Member}});
    if (!accounts.failure().empty())
        GTEST_SKIP() << accounts.failure();
    test.writeConfig(test.configDirectory(), "quarn-monitor.xml", "");
    const std::string path = test.configDirectory() + "quarn-agent.dynamic.xml";
    // The rows cover a member's file, a member's link to root's file, root's file and the service
    // account's file; only the last two may be read.
    for (const MonitorTestTree::PlantedAgentFile& row : MonitorTestTree::plantedAgentFiles())
    {
        SCOPED_TRACE(row.title);
        ::unlink(path.c_str());
        ASSERT_TRUE(test.plantAgentFile(row, "A-7"));
        monitorConfig.reset();
        MonitorConfig& monitor = config("agent,monitor");
        // Each row must end one of two ways: the load succeeds and the row is readable, or it
        // throws FileAccessDeniedException with a message that quotes the path and states which
        // owners are accepted.
        try
        {
            monitor.loadConfiguration(test.configDirectory());
            EXPECT_TRUE(row.read);
            EXPECT_EQ(monitor.getAgentUuid(), row.read ? "A-7" : "");
        }
        catch (const Poco::FileAccessDeniedException& e)
        {
            EXPECT_FALSE(row.read) << e.displayText();
            EXPECT_NE(e.message().find("'" + path + "'"), std::string::npos) << e.message();
            EXPECT_NE(e.message().find("only the files of root, of the service account quarn"),
                      std::string::npos)
                << e.message();
        }
    }
}

// A well-formed dynamic file without a uuid is still merged (agent.slots reads 2), but the uuid
// stays empty and pending.
TEST_F(MonitorConfigTest, AnAgentsDynamicFileWithoutTheUuidIsLoadedAndTheUuidStaysPending)
{
    test.writeConfig(test.configDirectory(), "quarn-monitor.xml", "");
    test.writeConfig(test.configDirectory(), "quarn-agent.dynamic.xml", "<agent><slots>2</slots></agent>");
    MonitorConfig& monitor = config("agent,monitor");
    monitor.loadConfiguration(test.configDirectory());

    ASSERT_NE(monitor.getAgentDynamicConfig(), nullptr);
    EXPECT_EQ(monitor.getConfig().getString("agent.slots"), "2");
    EXPECT_EQ(monitor.getAgentUuid(), "");
    EXPECT_TRUE(monitor.agentUuidPending());
}

TEST_F(MonitorConfigTest, AHalfWrittenAgentsDynamicFileIsLeftToTheWait)
{
    test.writeConfig(test.configDirectory(), "quarn-monitor.xml", "");
    // writeFile skips the XML wrapper, so the file is malformed XML; the load must not throw,
    // leaves no agent layer and keeps the uuid pending.
    MonitorTestTree::writeFile(test.configDirectory() + "quarn-agent.dynamic.xml", "<config><agent>");
    MonitorConfig& monitor = config("agent,monitor");
    monitor.loadConfiguration(test.configDirectory());

    EXPECT_EQ(monitor.getAgentDynamicConfig(), nullptr);
    EXPECT_TRUE(monitor.agentUuidPending());
}

// The second load must drop the first load's layers: the key "old", present only in the first
// common file, disappears, and the port follows the rewritten file.
TEST_F(MonitorConfigTest, AReloadReplacesTheLayersOfTheEarlierLoad)
{
    const std::string common = test.writeConfig(test.configDirectory(), "quarn-common.xml",
                                                "<old>1</old><scheduler><ip_port>6000</ip_port></scheduler>");
    MonitorConfig& monitor = config();
    monitor.loadConfiguration(test.configDirectory());
    ASSERT_EQ(monitor.getConfig().getString("scheduler.ip_port"), "6000");

    test.writeConfig(test.configDirectory(), "quarn-common.xml",
                     "<scheduler><ip_port>6001</ip_port></scheduler>");
    monitor.loadConfiguration(test.configDirectory());

    EXPECT_EQ(monitor.getConfig().getString("scheduler.ip_port"), "6001");
    EXPECT_FALSE(monitor.getConfig().has("old"));
}

TEST_F(MonitorConfigTest, TheDynamicFileKeepsWhatTheWindowStores)
{
    test.writeConfig(test.configDirectory(), "quarn-monitor.xml", "");
    MonitorConfig& monitor = config();
    monitor.loadConfiguration(test.configDirectory());
    // Values set on the dynamic layer and saved must come back through the merged view after a
    // fresh load.
    monitor.getDynamicConfig()->setInt("window_position.left", 123);
    monitor.getDynamicConfig()->setBool("window_position.always_on_top", true);
    monitor.saveDynamicConfig();

    monitor.loadConfiguration(test.configDirectory());
    EXPECT_EQ(monitor.getConfig().getInt("window_position.left"), 123);
    EXPECT_TRUE(monitor.getConfig().getBool("window_position.always_on_top"));
}

// One update text, whether the call should report Written, and the key/value pairs expected both
// in the file and once each in the log.
struct UpdateCase
{
    const char* text;
    bool written;
    std::vector<std::pair<std::string, std::string>> expected;
};

class MonitorConfigUpdateTest : public MonitorConfigTest, public ::testing::WithParamInterface<UpdateCase>
{
};

// The update is applied to the loaded common file. The test then rereads the file from disk,
// checks that one update line is logged per expected pair and no more, and checks that the new
// secret never appears in any log line.
TEST_P(MonitorConfigUpdateTest, AnUpdateTextSetsItsWellFormedItems)
{
    const UpdateCase& c = GetParam();
    const std::string common = test.writeConfig(test.configDirectory(), "quarn-common.xml",
                                                "<cluster_secret_key>OLD</cluster_secret_key>");
    // The bytes taken before the load let an Unchanged case prove that the file was not rewritten
    // at all.
    const std::string before = TestSupport::TempTree::read(common);
    MonitorConfig& monitor = config();
    monitor.loadConfiguration(test.configDirectory());

    LogCapture log;
    EXPECT_EQ(monitor.updateConfigFile(c.text, common, monitor.getCommonConfig()),
              c.written ? ConfigUpdateResult::Written : ConfigUpdateResult::Unchanged);

    Poco::AutoPtr<Poco::Util::XMLConfiguration> reread = new Poco::Util::XMLConfiguration(common);
    for (const auto& [key, value] : c.expected)
    {
        EXPECT_EQ(reread->getString(key, "<missing>"), value) << key;
        // The secret's update line is masked, so only the other keys are matched by their plain
        // value.
        if (key != "cluster_secret_key")
        {
            EXPECT_EQ(log.count("Updating config file with " + key + "=" + value), 1u);
        }
    }
    EXPECT_EQ(log.count("Updating config file with"), c.expected.size());
    if (c.written)
    {
        EXPECT_TRUE(log.contains("Finished updating config values in file '" + common + "'."));
    }
    else
    {
        EXPECT_EQ(TestSupport::TempTree::read(common), before);
    }
    for (const std::string& line : log.lines())
        EXPECT_EQ(line.find("NEW-SECRET"), std::string::npos) << line;
}

// Blanks around keys and values are trimmed, and a final item needs no trailing ";". "a=b=c;" and
// "a=;" set and log nothing yet still report Written, while ";;;", which holds no items at all,
// reports Unchanged and leaves the file untouched.
INSTANTIATE_TEST_SUITE_P(
    UpdateTexts, MonitorConfigUpdateTest,
    ::testing::Values(UpdateCase{"a=b;", true, {{"a", "b"}}}, UpdateCase{";;;", false, {}},
                      UpdateCase{"a=b=c;", true, {}}, UpdateCase{"a=;", true, {}},
                      UpdateCase{" logging.level = debug ;cache.test_data.enabled=true;",
                                 true,
                                 {{"logging.level", "debug"}, {"cache.test_data.enabled", "true"}}},
                      UpdateCase{
                          "cluster_secret_key=NEW-SECRET", true, {{"cluster_secret_key", "NEW-SECRET"}}}));

// The secret's update line shows "***" in place of the value.
TEST_F(MonitorConfigTest, TheSecretIsMaskedInTheUpdateLine)
{
    const std::string common = test.writeConfig(test.configDirectory(), "quarn-common.xml", "");
    MonitorConfig& monitor = config();
    monitor.loadConfiguration(test.configDirectory());
    LogCapture log;
    monitor.updateConfigFile("cluster_secret_key=NEW-SECRET;", common, monitor.getCommonConfig());
    EXPECT_TRUE(log.contains("Updating config file with cluster_secret_key=***"));
}

TEST_F(MonitorConfigTest, UpdatesReachOnlyTheFilesThatWereLoaded)
{
    const std::string common = test.writeConfig(test.configDirectory(), "quarn-common.xml", "");
    const std::string agent = test.writeConfig(test.configDirectory(), "quarn-agent.xml", "");
    const std::string monitorFile = test.writeConfig(test.configDirectory(), "quarn-monitor.xml", "");
    const std::string agentBefore = TestSupport::TempTree::read(agent);
    MonitorConfig& monitor = config("monitor");
    monitor.loadConfiguration(test.configDirectory());

    LogCapture log;
    // An empty set of texts returns Unchanged without even logging the opening line.
    EXPECT_EQ(monitor.updateConfigFiles(ConfigUpdateTexts{}), ConfigUpdateResult::Unchanged);
    EXPECT_FALSE(log.contains("Updating config file values..."));
    EXPECT_EQ(monitor.updateConfigFiles(ConfigUpdateTexts{"c.k=1;", "a.k=2;", "m.k=3;"}),
              ConfigUpdateResult::Written);

    EXPECT_EQ(Poco::AutoPtr<Poco::Util::XMLConfiguration>(new Poco::Util::XMLConfiguration(common))
                  ->getString("c.k"),
              "1");
    EXPECT_EQ(Poco::AutoPtr<Poco::Util::XMLConfiguration>(new Poco::Util::XMLConfiguration(monitorFile))
                  ->getString("m.k"),
              "3");
    EXPECT_EQ(TestSupport::TempTree::read(agent), agentBefore);
    EXPECT_TRUE(log.contains("Updating config file values..."));
    EXPECT_TRUE(log.contains("Finished updating config values. Exiting"));
}
// One file that cannot be saved makes the whole call return SaveFailed and is logged by path, yet
// the monitor file is still updated; the empty agent text is skipped.
TEST_F(MonitorConfigTest, AFileThatCannotBeSavedMakesTheUpdatesFail)
{
    // The common file is a symbolic link, which is never saved to.
    const std::string target = test.writeConfig(test.configDirectory(), "elsewhere.xml", "");
    Poco::File(test.configDirectory()).createDirectories();
    ASSERT_EQ(::symlink(target.c_str(), (test.configDirectory() + "quarn-common.xml").c_str()), 0);
    const std::string monitorFile = test.writeConfig(test.configDirectory(), "quarn-monitor.xml", "");
    MonitorConfig& monitor = config();
    monitor.loadConfiguration(test.configDirectory());

    LogCapture log;
    EXPECT_EQ(monitor.updateConfigFiles(ConfigUpdateTexts{"c.k=1;", "", "m.k=3;"}),
              ConfigUpdateResult::SaveFailed);
    EXPECT_TRUE(
        log.contains("Saving configuration file '" + test.configDirectory() + "quarn-common.xml' failed"));
    // The other file is still written.
    EXPECT_EQ(Poco::AutoPtr<Poco::Util::XMLConfiguration>(new Poco::Util::XMLConfiguration(monitorFile))
                  ->getString("m.k"),
              "3");
}
} // namespace
} // namespace Quarn::Monitor

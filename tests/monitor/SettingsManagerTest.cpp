/*
 * Checks reading and saving of the monitor's settings against real files in a temporary
 * configuration directory. Each test starts from a common file (scheduler, secret, cache; mode
 * 0640), an agent file (bind address and port, build slots) and two of the six hook files. It
 * loads them into values, edits a copy, and passes both to saveChanges, then compares file
 * contents and modes. saveChanges returns flags for the groups that changed and calls the message
 * callback once per changed group. As the cases show, 1 means the common group, 4 the agent group
 * and 5 both.
 */
#include "monitor/SettingsManager.h"
#include "MonitorTestTree.h"
#include "platform/UsableProcessors.h"

#include <Poco/AutoPtr.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Util/XMLConfiguration.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace Quarn::Monitor
{
namespace
{
using Testing::MonitorTestTree;

// Every hook file name the tests look at; SetUp writes only the two x64 ones.
const std::vector<std::string> kHookFiles{"quarn-cl.xml",  "quarn-cl_x86.xml",  "quarn-cl_x64.xml",
                                          "quarn-cld.xml", "quarn-cld_x86.xml", "quarn-cld_x64.xml"};

class SettingsManagerTest : public ::testing::Test
{
protected:
    // Called again by the table-driven test before each case, so every case starts from the same
    // file contents.
    void SetUp() override
    {
        directory = tree.configDirectory();
        // Mode 0640 lets the tests check that saving keeps the file's permissions.
        files.commonFile =
            tree.writeConfig(directory, "quarn-common.xml",
                             "<scheduler><ip_address>sched-host</ip_address><ip_port>5600</ip_port>"
                             "</scheduler><cluster_secret_key>s3cret</cluster_secret_key>"
                             "<cache><enabled>false</enabled><max_files_disk_space_mb>700"
                             "</max_files_disk_space_mb></cache>");
        ::chmod(files.commonFile.c_str(), 0640);
        files.agentFile =
            tree.writeConfig(directory, "quarn-agent.xml",
                             "<network_server><bind_address>10.0.0.5</bind_address><bind_port>5700"
                             "</bind_port></network_server><number_of_build_slots>3"
                             "</number_of_build_slots>");
        for (const char* hook : {"quarn-cl_x64.xml", "quarn-cld_x64.xml"})
            tree.writeConfig(directory, hook,
                             "<agent><ip_address>old</ip_address><ip_port>1</ip_port></agent>");
        // Hooks live in the same directory as the other files, so contents() sees them too.
        files.hookDirectory = directory;
        files.agentPage = true;
    }

    // Every file of the directory with its content.
    std::map<std::string, std::string> contents() const
    {
        // Read from disk on each call, so maps taken before and after saving differ exactly in the
        // files written or created.
        std::map<std::string, std::string> all;
        std::vector<std::string> names;
        Poco::File(directory).list(names);
        for (const std::string& name : names)
            all[name] = TestSupport::TempTree::read(directory + name);
        return all;
    }

    Poco::AutoPtr<Poco::Util::XMLConfiguration> open(const std::string& name) const
    {
        // A fresh parse each time, so checks see what is on disk.
        return new Poco::Util::XMLConfiguration(directory + name);
    }

    MonitorTestTree tree;
    std::string directory;
    SettingsFiles files;
};

TEST_F(SettingsManagerTest, TheValuesAreReadFromTheLoadedFilesWithDefaultsForMissingKeys)
{
    const SettingsValues values = SettingsManager::loadSettings(files);
    EXPECT_EQ(values.common.schedulerAddress, "sched-host");
    EXPECT_EQ(values.common.schedulerPort, 5600);
    EXPECT_EQ(values.common.clusterSecretKey, "s3cret");
    EXPECT_FALSE(values.common.cache.enabled);
    EXPECT_EQ(values.common.cache.maxDiskSpaceMb, 700);
    EXPECT_EQ(values.agent.bindAddress, "10.0.0.5");
    EXPECT_EQ(values.agent.bindPort, 5700);
    EXPECT_EQ(values.agent.numberOfBuildSlots, 3);

    // Empty files must yield the built-in defaults; the build-slot default follows the processors
    // usable on this machine.
    SettingsFiles empty = files;
    empty.commonFile = tree.writeConfig(directory, "other-common.xml", "");
    empty.agentFile = tree.writeConfig(directory, "other-agent.xml", "");
    const SettingsValues defaults = SettingsManager::loadSettings(empty);
    EXPECT_FALSE(defaults.common.schedulerAddress.empty()) << "the default interface's address, or 127.0.0.1";
    EXPECT_EQ(defaults.common.schedulerPort, 5555);
    EXPECT_EQ(defaults.common.clusterSecretKey, "");
    EXPECT_TRUE(defaults.common.cache.enabled);
    EXPECT_EQ(defaults.common.cache.maxDiskSpaceMb, 500);
    EXPECT_EQ(defaults.agent.bindPort, 5556);
    EXPECT_EQ(defaults.agent.numberOfBuildSlots, static_cast<int>(Quarn::Platform::getUsableProcessors()));

    empty.agentPage = false;
    EXPECT_EQ(SettingsManager::loadSettings(empty).agent.bindPort, 0) << "no agent here: nothing read";

    empty.agentPage = true;
    empty.agentFile = directory + "missing-agent.xml";
    EXPECT_EQ(SettingsManager::loadSettings(empty).agent.bindPort, 5556) << "a missing file reads as empty";

    // Malformed XML is not treated like a missing file: loading throws.
    tree.writeConfig(directory, "broken.xml", "<unclosed>");
    empty.commonFile = directory + "broken.xml";
    EXPECT_THROW(SettingsManager::loadSettings(empty), Poco::Exception);
}

TEST_F(SettingsManagerTest, OnlyTheChangedGroupsAreSavedAndReported)
{
    struct Case
    {
        const char* what;
        std::function<void(SettingsValues&)> edit;
        bool agentPage;
        int flags;
        std::vector<std::string> changedFiles;
    };
    // Case-only edits of the address and the secret still count as changes. An agent edit rewrites
    // the agent file and the hook files that exist, without creating the others. Without the agent
    // page, agent edits are ignored.
    const std::vector<Case> cases{
        {"unchanged", [](SettingsValues&) {}, true, 0, {}},
        {"the cache size only",
         [](SettingsValues& v) { v.common.cache.maxDiskSpaceMb = 900; },
         true,
         1,
         {"quarn-common.xml"}},
        {"the scheduler address's letter case",
         [](SettingsValues& v) { v.common.schedulerAddress = "Sched-Host"; },
         true,
         1,
         {"quarn-common.xml"}},
        {"the agent port",
         [](SettingsValues& v) { v.agent.bindPort = 5800; },
         true,
         4,
         {"quarn-agent.xml", "quarn-cl_x64.xml", "quarn-cld_x64.xml"}},
        {"the agent port without the agent component",
         [](SettingsValues& v) { v.agent.bindPort = 5800; },
         false,
         0,
         {}},
        {"the secret and the build slots",
         [](SettingsValues& v)
         {
             v.common.clusterSecretKey = "S3cret";
             v.agent.numberOfBuildSlots = 6;
         },
         true,
         5,
         {"quarn-agent.xml", "quarn-cl_x64.xml", "quarn-cld_x64.xml", "quarn-common.xml"}}};
    for (const Case& c : cases)
    {
        // The agent-page flag is set before loading so that given already reflects it.
        SetUp();
        files.agentPage = c.agentPage;
        const SettingsValues given = SettingsManager::loadSettings(files);
        SettingsValues edited = given;
        c.edit(edited);
        const auto before = contents();
        std::vector<std::string> messages;
        const int flags =
            SettingsManager::saveChanges(files, given, edited,
                                         [&](const std::string& text, const std::string& caption)
                                         { messages.push_back(caption + ": " + text); });
        EXPECT_EQ(flags, c.flags) << c.what;

        std::vector<std::string> expectedMessages;
        if (flags & SettingsManager::kCommonChanged)
            expectedMessages.push_back(
                "Quarn Settings changed: You have changed the common settings.\nPlease "
                "restart all of the local Quarn Services for new settings to take effect.");
        if (flags & SettingsManager::kAgentChanged)
            expectedMessages.push_back(
                "Quarn Agent Settings changed: You have changed the local Quarn Agent "
                "settings.\nPlease restart the Quarn Agent Service for new settings to take "
                "effect.");
        EXPECT_EQ(messages, expectedMessages) << c.what;

        const auto after = contents();
        std::vector<std::string> changed;
        // std::map iterates in name order, so each expected file list is sorted by name.
        for (const auto& [name, text] : after)
            if (before.count(name) == 0 || before.at(name) != text)
                changed.push_back(name);
        EXPECT_EQ(changed, c.changedFiles) << c.what << ": no other file is written or created";
    }
}

TEST_F(SettingsManagerTest, SavedFilesHoldAllTheirKeysAndKeepTheirMode)
{
    const SettingsValues given = SettingsManager::loadSettings(files);
    SettingsValues edited = given;
    edited.common.cache.maxDiskSpaceMb = 900;
    edited.agent.bindAddress = "10.0.0.9";
    edited.agent.bindPort = 5800;
    // 5 because the cache size belongs to the common group and the bind address and port to the
    // agent group.
    ASSERT_EQ(
        SettingsManager::saveChanges(files, given, edited, [](const std::string&, const std::string&) {}), 5);

    const auto common = open("quarn-common.xml");
    EXPECT_EQ(common->getString("scheduler.ip_address"), "sched-host");
    EXPECT_EQ(common->getUInt("scheduler.ip_port"), 5600u);
    EXPECT_EQ(common->getString("cluster_secret_key"), "s3cret");
    EXPECT_FALSE(common->getBool("cache.enabled"));
    EXPECT_EQ(common->getUInt("cache.max_files_disk_space_mb"), 900u);
    struct stat status = {};
    ASSERT_EQ(::stat(files.commonFile.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u) << "the secret's file stays readable by owner and group only";

    const auto agent = open("quarn-agent.xml");
    EXPECT_EQ(agent->getString("network_server.bind_address"), "10.0.0.9");
    EXPECT_EQ(agent->getUInt("network_server.bind_port"), 5800u);
    EXPECT_EQ(agent->getUInt("number_of_build_slots"), 3u);
    // Only hooks that existed before saving are checked; the missing ones must stay missing, as
    // the last line checks for one of them.
    for (const std::string& hook : kHookFiles)
    {
        if (!Poco::File(directory + hook).exists())
            continue;
        EXPECT_EQ(open(hook)->getString("agent.ip_address"), "10.0.0.9") << hook;
        EXPECT_EQ(open(hook)->getUInt("agent.ip_port"), 5800u) << hook;
    }
    EXPECT_FALSE(Poco::File(directory + "quarn-cl.xml").exists());
}

TEST_F(SettingsManagerTest, AMissingAgentFileIsCreatedWhenItsSettingsChange)
{
    // With the agent file gone, loading falls back to defaults; saving the changed port must
    // create the file, and with mode 0640.
    Poco::File(files.agentFile).remove();
    const SettingsValues given = SettingsManager::loadSettings(files);
    SettingsValues edited = given;
    edited.agent.bindPort = 5800;
    ASSERT_EQ(
        SettingsManager::saveChanges(files, given, edited, [](const std::string&, const std::string&) {}), 4);
    EXPECT_EQ(open("quarn-agent.xml")->getUInt("network_server.bind_port"), 5800u);
    struct stat status = {};
    ASSERT_EQ(::stat(files.agentFile.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
}
} // namespace
} // namespace Quarn::Monitor

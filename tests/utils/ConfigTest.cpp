/*
 * Tests the typed configuration getters and the writers of the default configuration files. The
 * getters return a stored value or the given default without logging anything. A value that cannot
 * be read is logged with its key and the same exception is rethrown. The default texts are checked
 * for the values they set, the keys their commented examples document, their order and Linux-style
 * content. Both writers refuse any path where a file already exists, whatever it contains.
 */
#include "utils/Config.h"

#include "support/LogCapture.h"
#include "support/TempTree.h"
#include "utils/DefaultConfigTexts.h"

#include <Poco/AutoPtr.h>
#include <Poco/Util/MapConfiguration.h>
#include <Poco/Util/XMLConfiguration.h>

#include <gtest/gtest.h>

#include <sstream>
#include <sys/stat.h>

using namespace Quarn::Utils;
using Quarn::TestSupport::LogCapture;
using Quarn::TestSupport::TempTree;

namespace
{
// Holds one key per getter case: a positive and a negative integer, non-numeric text, a boolean
// word and a path.
Poco::AutoPtr<Poco::Util::MapConfiguration> makeConfig()
{
    Poco::AutoPtr<Poco::Util::MapConfiguration> config(new Poco::Util::MapConfiguration);
    config->setString("number", "42");
    config->setString("negative", "-3");
    config->setString("text", "abc");
    config->setString("flag", "yes");
    config->setString("path", "/var/opt/Quarn");
    return config;
}

// Parses the XML from a string; the AutoPtr takes ownership of the new configuration.
Poco::AutoPtr<Poco::Util::XMLConfiguration> loadXml(const std::string& text)
{
    std::istringstream in(text);
    return new Poco::Util::XMLConfiguration(in);
}

// Every leaf key of the configuration that holds a value.
std::vector<std::string> keysWithValues(const Poco::Util::AbstractConfiguration& config,
                                        const std::string& base = "")
{
    std::vector<std::string> result;
    Poco::Util::AbstractConfiguration::Keys keys;
    // keys() lists only the immediate children of base, so the recursion below descends one level
    // at a time.
    config.keys(base, keys);
    for (const auto& key : keys)
    {
        // Builds the dotted key: base "logging" and child "level" give "logging.level".
        std::string full = base.empty() ? key : base + "." + key;
        // Descendants are gathered before the node itself is judged, and appended after it, so the
        // result follows document order.
        auto below = keysWithValues(config, full);
        Poco::Util::AbstractConfiguration::Keys children;
        config.keys(full, children);
        // Only a leaf with a non-empty value counts, so empty elements add nothing. For example,
        // <logging><level>information</level></logging> yields just "logging.level".
        if (children.empty() && !config.getString(full, "").empty())
            result.push_back(full);
        result.insert(result.end(), below.begin(), below.end());
    }
    return result;
}
} // namespace

TEST(Config, GettersReturnValuesOrDefaultsWithoutLogging)
{
    auto config = makeConfig();
    LogCapture log;
    EXPECT_EQ(getConfigInt(*config, "number", -1), 42);
    EXPECT_EQ(getConfigInt(*config, "missing", -1), -1);
    EXPECT_EQ(getConfigInt(*config, "negative", 0), -3);
    EXPECT_EQ(getConfigUInt(*config, "number", 7), 42u);
    EXPECT_EQ(getConfigUInt(*config, "missing", 7), 7u);
    // The word "yes" reads as true.
    EXPECT_TRUE(getConfigBool(*config, "flag"));
    EXPECT_FALSE(getConfigBool(*config, "missing", false));
    EXPECT_EQ(getConfigString(*config, "text"), "abc");
    EXPECT_EQ(getConfigString(*config, "missing", "dflt"), "dflt");
    // Neither found values nor defaults produce any log line.
    EXPECT_TRUE(log.lines().empty());
}

TEST(Config, UnreadableValuesLogTheKeyAndRethrowTheSameException)
{
    auto config = makeConfig();
    LogCapture log;
    // "abc" is not an integer, so getConfigInt throws Poco::SyntaxException rather than returning
    // the default.
    EXPECT_THROW(getConfigInt(*config, "text", -1), Poco::SyntaxException);
    ASSERT_EQ(log.lines().size(), 1u);
    // An rfind at position 0 that returns 0 is a starts-with test on the line.
    EXPECT_EQ(log.lines()[0].rfind("Error reading Config file for key 'text'. Error is 'Syntax error", 0), 0u)
        << log.lines()[0];
    // The logged line also names the exception class.
    EXPECT_NE(log.lines()[0].find("SyntaxException"), std::string::npos) << log.lines()[0];

    struct Case
    {
        std::function<void()> read;
        std::string key;
    };
    // A read without a default fails on an absent key. A default does not help with an unreadable
    // value: getConfigBool on "abc" with default true and getConfigUInt on "-3" both throw.
    const Case cases[] = {
        {[&] { getConfigString(*config, "absent"); }, "absent"},
        {[&] { getConfigBool(*config, "absent"); }, "absent"},
        {[&] { getConfigBool(*config, "text", true); }, "text"},
        {[&] { getConfigUInt(*config, "negative", 1); }, "negative"},
    };
    for (const auto& c : cases)
    {
        // The log is cleared per case, so each count belongs to a single read.
        log.clear();
        EXPECT_THROW(c.read(), Poco::Exception) << c.key;
        EXPECT_EQ(log.count("Error reading Config file for key '" + c.key + "'"), 1u) << c.key;
    }
    log.clear();
    // An absent key with no default throws NotFoundException, and its message text reaches the
    // log.
    EXPECT_THROW(getConfigString(*config, "absent"), Poco::NotFoundException);
    EXPECT_TRUE(log.contains("Not found"));
}

TEST(Config, DefaultCommonTextSetsOnlyLevelAndSecret)
{
    TempTree tree;
    std::string path = tree.path("config/quarn-common.xml");
    // The directory is created first because the test targets a path below it.
    Poco::File(tree.path("config")).createDirectories();
    EXPECT_TRUE(writeDefaultCommonConfig(Poco::File(path)));
    std::string text = TempTree::read(path);
    // The file matches the text function byte for byte.
    EXPECT_EQ(text, defaultCommonConfigText());
    // No carriage return appears, so lines end in a bare line feed.
    EXPECT_EQ(text.find('\r'), std::string::npos);

    auto config = loadXml(text);
    // The level its own comment documents as the default.
    EXPECT_EQ(config->getString("logging.level"), "information");
    EXPECT_NE(text.find("Default: \"information\""), std::string::npos);
    std::string secret = config->getString("cluster_secret_key");
    EXPECT_EQ(secret, DEFAULT_CLUSTER_SECRET_KEY);
    // The default secret is 17 characters long, all upper-case letters or digits.
    ASSERT_EQ(secret.size(), 17u);
    EXPECT_EQ(secret.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"), std::string::npos);
    // Exactly these two keys carry values, in this order; every other element in the text is empty
    // or commented out.
    EXPECT_EQ(keysWithValues(*config), (std::vector<std::string>{"logging.level", "cluster_secret_key"}));

    struct stat st
    {
    };
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << "the file holds the cluster secret";

    // The commented examples document the keys the programs read, in order.
    const char* documented[] = {"data_directory_path",
                                "<enabled>",
                                "output_directory_path",
                                "<ip_address>",
                                "<ip_port>5555",
                                "cache_directory_path",
                                "max_files_disk_space_mb>500",
                                "socket_receive_buffer_size_bytes",
                                "socket_send_buffer_size_bytes",
                                "socket_receive_timeout_secs",
                                "socket_send_timeout_secs"};
    // at is moved to each key's position, so each key must be found at or after the previous one.
    // That enforces the documented order. A key that is not found leaves at unchanged, so the keys
    // after it are still checked.
    size_t at = 0;
    for (const char* key : documented)
    {
        size_t found = text.find(key, at);
        EXPECT_NE(found, std::string::npos) << key;
        at = found == std::string::npos ? at : found;
    }
    // This key name must not appear anywhere in the text.
    EXPECT_EQ(text.find("max_files_size_mb"), std::string::npos);
    EXPECT_EQ(text.find('\\'), std::string::npos) << "example paths are Linux paths";
    EXPECT_NE(text.find("It is strongly recommended to change the below default <cluster_secret_key>"),
              std::string::npos);
}

TEST(Config, DefaultAgentTextSetsNothing)
{
    TempTree tree;
    std::string path = tree.path("quarn-agent.xml");
    // The file is written at the tree's root, so no directory needs creating.
    EXPECT_TRUE(writeDefaultAppConfig(Poco::File(path)));
    std::string text = TempTree::read(path);
    EXPECT_EQ(text, defaultAgentConfigText());
    auto config = loadXml(text);
    // The agent text sets no value at all; every key in it is only documented.
    EXPECT_TRUE(keysWithValues(*config).empty());
    const char* keys[] = {"network_server.bind_port",
                          "network_server.max_threads",
                          "scheduler.poll_timer.send_agent_status_wait_timeout_seconds",
                          "builder.temporary_work_path",
                          "builder.timer_intervals.housekeeping_interval_milliseconds",
                          "builder.build_environments[@pre_load_on_startup]",
                          "number_of_build_slots",
                          "build_job_submission_thread_pool.min_capacity",
                          "troubleshooting.sleep_after_each_build_job_submission_millisecs",
                          "troubleshooting.sleep_when_waiting_on_build_job_process_millisecs",
                          "cache.test_data_max_entries",
                          "cache.test_data_max_file_size_bytes",
                          "config.elevate_to_high_priority_threads",
                          "scheduler.poll_timer.connect_to_scheduler_interval_milliseconds",
                          "scheduler.poll_timer.elevate_to_high_priority_threads"};
    for (const char* key : keys)
    {
        // Each key is absent as a value, yet its element name must still appear in the text.
        EXPECT_FALSE(config->has(key)) << key;
        std::string element(key);
        // Takes the last dotted segment, then drops any attribute suffix.
        // "builder.build_environments[@pre_load_on_startup]" becomes "build_environments".
        // "number_of_build_slots" has no dot, so rfind gives npos and npos + 1 wraps to 0, keeping
        // the whole name.
        element = element.substr(element.rfind('.') + 1);
        element = element.substr(0, element.find('['));
        EXPECT_NE(text.find("<" + element), std::string::npos) << key;
    }
    // The commented example shows this key with the value 10.
    EXPECT_NE(text.find("send_agent_status_wait_timeout_seconds>10<"), std::string::npos);
    EXPECT_EQ(text.find("send_agent_status_interval_milliseconds"), std::string::npos);
    EXPECT_EQ(text.find('\\'), std::string::npos);
}

TEST(Config, WritersNeverTouchAnExistingFile)
{
    TempTree tree;
    // An empty file, valid XML and text that is not XML: existence alone blocks writing, whatever
    // the contents.
    const std::string contents[] = {"", "<config><x>1</x></config>", "not xml at all"};
    for (const auto& content : contents)
    {
        std::string common = tree.write("quarn-common.xml", content);
        std::string agent = tree.write("quarn-agent.xml", content);
        EXPECT_FALSE(writeDefaultCommonConfig(Poco::File(common)));
        EXPECT_FALSE(writeDefaultAppConfig(Poco::File(agent)));
        EXPECT_EQ(TempTree::read(common), content);
        EXPECT_EQ(TempTree::read(agent), content);
    }
    // Captures whatever the failing write logs; the lines are not checked here.
    LogCapture log;
    // The writer fails without creating the missing parent directory.
    EXPECT_FALSE(writeDefaultCommonConfig(Poco::File(tree.path("missing/quarn-common.xml"))));
    EXPECT_FALSE(Poco::File(tree.path("missing")).exists());
}

#include "GuiTestSupport.h"
#include "support/InstalledTree.h"
#include "support/ScriptedScheduler.h"
#include "utils/DefaultConfigTexts.h"

#include <Poco/AutoPtr.h>
#include <Poco/File.h>
#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>
#include <Poco/StreamCopier.h>
#include <Poco/Util/XMLConfiguration.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace Quarn::Monitor
{
namespace
{
using namespace Testing;

// The installed program run as a user would, in an installation of its own
// below the test's tree.
class MonitorProgramTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!guiEnvironment().session.available())
            GTEST_SKIP() << guiEnvironment().skipReason;
        root = guiEnvironment().tree->path("program-" + std::to_string(++runs));
        configDirectory = root + "/var/opt/Quarn/config/";
        TestSupport::writeTextFile(
            root + "/etc/opt/Quarn/registry/HKEY_LOCAL_MACHINE/SOFTWARE/WOW6432Node/Microsoft/"
                   "Windows/CurrentVersion/Uninstall/Quarn_is1.reg",
            "Inno Setup: Selected Components=monitor\n");
        writeConfig("quarn-common.xml", std::string("<cluster_secret_key>") +
                                            Utils::DEFAULT_CLUSTER_SECRET_KEY + "</cluster_secret_key>");
        writeConfig("quarn-monitor.xml", "<scheduler><ip_address>127.0.0.1</ip_address><ip_port>" +
                                             std::to_string(scheduler.port()) + "</ip_port></scheduler>");
    }

    void writeConfig(const std::string& name, const std::string& body)
    {
        TestSupport::writeTextFile(configDirectory + name,
                                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config>" + body +
                                       "</config>\n");
    }

    std::map<std::string, std::string> environment(const GuiSession& session) const
    {
        auto variables = session.environment();
        variables["QUARN_PLATFORM_ROOT"] = root;
        return variables;
    }

    // Runs the program to its end; a program that shows its window never ends
    // by itself, so the deadline catches it.
    TimedRun run(const std::vector<std::string>& arguments)
    {
        return runWithDeadline(QUARN_MONITOR_PROGRAM, arguments, environment(guiEnvironment().session),
                               std::chrono::seconds(60));
    }

    Poco::AutoPtr<Poco::Util::XMLConfiguration> read(const std::string& name) const
    {
        return new Poco::Util::XMLConfiguration(configDirectory + name);
    }

    static inline int runs = 0;
    TestSupport::ScriptedScheduler scheduler;
    std::string root;
    std::string configDirectory;
};

TEST_F(MonitorProgramTest, HelpShowsTheUsageAndNoWindow)
{
    const TimedRun help = run({"--help"});
    ASSERT_FALSE(help.timedOut);
    const std::string text = help.output + help.errors;
    EXPECT_NE(text.find("Usage: quarn-monitor"), std::string::npos) << text;
    EXPECT_NE(text.find("--set-common-config=<str>"), std::string::npos);
    EXPECT_NE(
        text.find("Set values in Agent XML config file e.g. \"key1.subkey1=value1;key2.subkey2=value2;\""),
        std::string::npos);
    EXPECT_NE(text.find("-s, --show-settings"), std::string::npos);
    EXPECT_EQ(scheduler.connections(), 0u);
}

TEST_F(MonitorProgramTest, UpdatesAreWrittenAndTheProgramEndsWithZero)
{
    const TimedRun update = run({"-c", "logging.level=debug;cache.test_data.enabled=true;",
                                 "--set-monitor-config", "window_size.width=700;", "-a", "agent.slots=2;"});
    ASSERT_FALSE(update.timedOut);
    EXPECT_EQ(update.exitCode, 0) << update.errors;
    EXPECT_EQ(read("quarn-common.xml")->getString("logging.level"), "debug");
    EXPECT_EQ(read("quarn-common.xml")->getString("cache.test_data.enabled"), "true");
    EXPECT_EQ(read("quarn-monitor.xml")->getString("window_size.width"), "700");
    EXPECT_FALSE(Poco::File(configDirectory + "quarn-agent.xml").exists())
        << "the agent is not installed here";
    EXPECT_NE(update.errors.find("Finished updating config values. Exiting"), std::string::npos);
    EXPECT_EQ(scheduler.connections(), 0u);

    // The secret is written but never logged.
    const TimedRun secret = run({"-c", "cluster_secret_key=NEW-SECRET-VALUE;"});
    EXPECT_EQ(secret.exitCode, 0);
    EXPECT_EQ(read("quarn-common.xml")->getString("cluster_secret_key"), "NEW-SECRET-VALUE");
    EXPECT_NE(secret.errors.find("Updating config file with cluster_secret_key=***"), std::string::npos);
    EXPECT_EQ(secret.errors.find("NEW-SECRET-VALUE"), std::string::npos);
    EXPECT_EQ(secret.output.find("NEW-SECRET-VALUE"), std::string::npos);
}

TEST_F(MonitorProgramTest, WithoutATrayTheWindowStaysShownAndClosingSavesItsGeometry)
{
    GuiSession noTray;
    std::string reason;
    ASSERT_TRUE(noTray.start(false, reason)) << reason;
    const auto variables = environment(noTray);

    Poco::Pipe errorPipe;
    Poco::Process::Env env(variables.begin(), variables.end());
    Poco::ProcessHandle monitor =
        Poco::Process::launch(QUARN_MONITOR_PROGRAM, {}, root, nullptr, nullptr, &errorPipe, env);
    std::string errors;
    std::atomic<bool> ended{false};
    std::thread reader(
        [&]
        {
            Poco::PipeInputStream stream(errorPipe);
            Poco::StreamCopier::copyToString(stream, errors);
            ended = true;
        });

    const std::string title = "Quarn Build Monitor";
    EXPECT_TRUE(pollUntil([&] { return !windowId(title, variables).empty(); }));
    EXPECT_TRUE(scheduler.waitFor([&] { return scheduler.subscribers() == 1; }))
        << "the status client streams";
    EXPECT_EQ(windowId("Quarn-monitor Warning", variables), "") << "wxWidgets showed a warning box";

    runWithDeadline(findProgram("wmctrl"), {"-c", title}, variables, std::chrono::seconds(10));
    const bool closed = pollUntil([&] { return ended.load(); }, std::chrono::seconds(30));
    if (!closed)
        Poco::Process::kill(monitor);
    const int exitCode = monitor.wait();
    reader.join();
    ASSERT_TRUE(closed) << errors;
    EXPECT_EQ(exitCode, 0);

    size_t warnings = 0;
    for (size_t at = errors.find("offers no notification area"); at != std::string::npos;
         at = errors.find("offers no notification area", at + 1))
        ++warnings;
    EXPECT_EQ(warnings, 1u) << errors;
    EXPECT_NE(errors.find("Exiting quarn-monitor"), std::string::npos);
    auto dynamic = read("quarn-monitor.dynamic.xml");
    EXPECT_EQ(dynamic->getInt("window_size.width"), 500);
    EXPECT_EQ(dynamic->getInt("window_size.height"), 350);
    EXPECT_FALSE(dynamic->getBool("window_position.always_on_top"));
}
} // namespace
} // namespace Quarn::Monitor

/*
 * Runs the installed monitor as its own process, as a user would, in an installation made for each
 * test below the shared tree, and checks its exit codes, its logs, the configuration files it
 * writes and its windows as wmctrl lists them. SetUp writes the selected components and the common
 * and monitor files, which point the program at a scripted scheduler whose connections the tests
 * count. run and runWithoutDisplay wait for the end of the program with a 60 s deadline. The
 * window tests launch it directly, read its errors on a thread, close its window through the
 * window manager and kill it when it does not end.
 */
#include "GuiTestSupport.h"
#include "monitor/MonitorTexts.h"
#include "support/InstalledTree.h"
#include "support/ScriptedScheduler.h"
#include "support/TextAndWaits.h"
#include "utils/DefaultConfigTexts.h"
#include "utils/ProgramTexts.h"

#include <Poco/AutoPtr.h>
#include <Poco/File.h>
#include <Poco/Format.h>
#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>
#include <Poco/StreamCopier.h>
#include <Poco/Util/XMLConfiguration.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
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
        // Without a display session none of these runs can show a window, so the test skips with
        // the reason main recorded.
        if (!guiEnvironment().session.available())
            GTEST_SKIP() << guiEnvironment().skipReason;
        // The static counter gives each test a new directory, program-1, program-2 and so on, so
        // no file carries over from an earlier test.
        root = guiEnvironment().tree->path("program-" + std::to_string(++runs));
        configDirectory = root + "/var/opt/Quarn/config/";
        // Only the monitor is selected, so an update of the agent's values has no agent file to go
        // to.
        selectComponents("monitor");
        writeConfig("quarn-common.xml", std::string("<cluster_secret_key>") +
                                            Utils::DEFAULT_CLUSTER_SECRET_KEY + "</cluster_secret_key>");
        // The program's status client goes to the scripted scheduler, so a test can count whether
        // it connected at all.
        writeConfig("quarn-monitor.xml", "<scheduler><ip_address>127.0.0.1</ip_address><ip_port>" +
                                             std::to_string(scheduler.port()) + "</ip_port></scheduler>");
    }

    void selectComponents(const std::string& components) const
    {
        TestSupport::writeTextFile(root + "/etc/opt/Quarn/registry/HKEY_LOCAL_MACHINE/SOFTWARE/WOW6432Node/"
                                          "Microsoft/Windows/CurrentVersion/Uninstall/Quarn_is1.reg",
                                   "Inno Setup: Selected Components=" + components + "\n");
    }

    void writeConfig(const std::string& name, const std::string& body)
    {
        TestSupport::writeTextFile(configDirectory + name,
                                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config>" + body +
                                       "</config>\n");
    }

    // The session's display variables, plus QUARN_PLATFORM_ROOT so the program reads and writes
    // this test's installation only.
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

    // Runs the program to its end without any display (no DISPLAY variable at
    // all), as an administrator over ssh would.
    TimedRun runWithoutDisplay(const std::vector<std::string>& arguments)
    {
        // env -u removes both display variables even when they would otherwise reach the program;
        // env then runs the monitor with the arguments that follow.
        std::vector<std::string> command{"-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", QUARN_MONITOR_PROGRAM};
        command.insert(command.end(), arguments.begin(), arguments.end());
        return runWithDeadline("/usr/bin/env", command, {{"QUARN_PLATFORM_ROOT", root}},
                               std::chrono::seconds(60));
    }

    Poco::AutoPtr<Poco::Util::XMLConfiguration> read(const std::string& name) const
    {
        // A new configuration is read on each call, so a read after a run sees what the program
        // wrote; the AutoPtr owns it.
        return new Poco::Util::XMLConfiguration(configDirectory + name);
    }

    // Shared by all instances of the fixture, so the counter goes on rising from test to test in
    // the same run.
    static inline int runs = 0;
    TestSupport::ScriptedScheduler scheduler;
    std::string root;
    std::string configDirectory;
};

TEST_F(MonitorProgramTest, HelpShowsTheUsageAndNoWindow)
{
    // Usage text may go to either stream, so both are searched together.
    const TimedRun help = run({"--help"});
    ASSERT_FALSE(help.timedOut);
    EXPECT_EQ(help.exitCode, 0) << "as the other programs after their usage";
    const std::string text = help.output + help.errors;
    EXPECT_NE(text.find("Usage: quarn-monitor"), std::string::npos) << text;
    EXPECT_NE(text.find("--set-common-config=<str>"), std::string::npos);
    EXPECT_NE(
        text.find("Set values in Agent XML config file e.g. \"key1.subkey1=value1;key2.subkey2=value2;\""),
        std::string::npos);
    EXPECT_NE(text.find("-s, --show-settings"), std::string::npos);
    // No connection: showing the usage started no status client.
    EXPECT_EQ(scheduler.connections(), 0u);
}

TEST_F(MonitorProgramTest, UpdatesAreWrittenAndTheProgramEndsWithZero)
{
    // -c updates the common file, --set-monitor-config the monitor file and -a the agent file; the
    // agent is not selected, so its part must create no file.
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
    // A session started with false: the program finds no notification area, so its window stays
    // shown instead of going to a tray.
    GuiSession noTray;
    std::string reason;
    ASSERT_TRUE(noTray.start(false, reason)) << reason;
    const auto variables = environment(noTray);

    // Launched directly because a shown window keeps the program running; errors go to a pipe.
    Poco::Pipe errorPipe;
    Poco::Process::Env env(variables.begin(), variables.end());
    Poco::ProcessHandle monitor =
        Poco::Process::launch(QUARN_MONITOR_PROGRAM, {}, root, nullptr, nullptr, &errorPipe, env);
    std::string errors;
    std::atomic<bool> ended{false};
    // The reader drains the pipe, so a full pipe never stops the program, and sets ended once the
    // stream ends, when the program has closed it.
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

    // wmctrl -c asks the window manager to close the window with this title.
    runWithDeadline(findProgram("wmctrl"), {"-c", title}, variables, std::chrono::seconds(10));
    const bool closed = pollUntil([&] { return ended.load(); }, std::chrono::seconds(60));
    // A program still running after 60 s is killed, so wait returns and the reader reaches the end
    // of the pipe.
    if (!closed)
        Poco::Process::kill(monitor);
    const int exitCode = monitor.wait();
    reader.join();
    ASSERT_TRUE(closed) << errors;
    EXPECT_EQ(exitCode, 0);

    size_t warnings = 0;
    // Each search starts one character after the last match, so every occurrence is counted; the
    // warning must come exactly once.
    for (size_t at = errors.find("offers no notification area"); at != std::string::npos;
         at = errors.find("offers no notification area", at + 1))
        ++warnings;
    EXPECT_EQ(warnings, 1u) << errors;
    EXPECT_NE(errors.find("Exiting quarn-monitor"), std::string::npos);
    auto dynamic = read("quarn-monitor.dynamic.xml");
    // Closing saved the default geometry, 500 x 350, without always-on-top.
    EXPECT_EQ(dynamic->getInt("window_size.width"), 500);
    EXPECT_EQ(dynamic->getInt("window_size.height"), 350);
    EXPECT_FALSE(dynamic->getBool("window_position.always_on_top"));
}

TEST_F(MonitorProgramTest, WithoutADisplayTheUsageAndTheUpdatesStillWork)
{
    // The agent is selected and its file exists, so the -a case has a file to update.
    selectComponents("agent,monitor");
    writeConfig("quarn-agent.xml", "<number_of_build_slots>2</number_of_build_slots>");
    struct Case
    {
        const char* option;
        const char* text;
        const char* file;
        const char* key;
        const char* value;
    };
    for (const Case& c :
         {Case{"-c", "cache.test_data.enabled=true;", "quarn-common.xml", "cache.test_data.enabled", "true"},
          Case{"-m", "window_size.width=640;", "quarn-monitor.xml", "window_size.width", "640"},
          Case{"-a", "number_of_build_slots=3;", "quarn-agent.xml", "number_of_build_slots", "3"}})
    {
        // Failures inside the loop are labelled with the option of their case.
        SCOPED_TRACE(c.option);
        const TimedRun update = runWithoutDisplay({c.option, c.text});
        ASSERT_FALSE(update.timedOut);
        EXPECT_EQ(update.exitCode, 0) << update.errors;
        EXPECT_EQ(read(c.file)->getString(c.key), c.value);
        EXPECT_NE(update.errors.find("Finished updating config values. Exiting"), std::string::npos);
    }

    const TimedRun help = runWithoutDisplay({"--help"});
    ASSERT_FALSE(help.timedOut);
    EXPECT_EQ(help.exitCode, 0) << help.errors;
    EXPECT_NE(help.output.find("Usage: quarn-monitor"), std::string::npos) << help.output << help.errors;
    EXPECT_EQ(scheduler.connections(), 0u);
}

TEST_F(MonitorProgramTest, AnUpdateWhoseFileCannotBeSavedEndsWithAFailure)
{
    // The common file is a symbolic link, which is never saved to.
    const std::string common = configDirectory + "quarn-common.xml";
    // The original file becomes the link's target, so the target still holds the first contents.
    Poco::File(common).moveTo(configDirectory + "common-target.xml");
    ASSERT_EQ(::symlink((configDirectory + "common-target.xml").c_str(), common.c_str()), 0);

    const TimedRun update = run({"--set-common-config", "logging.level=debug;"});
    ASSERT_FALSE(update.timedOut);
    // A file that could not be saved makes the update end with 1 and names the link's path in the
    // error.
    EXPECT_EQ(update.exitCode, 1) << update.errors;
    EXPECT_NE(update.errors.find("Saving configuration file '" + common + "' failed"), std::string::npos)
        << update.errors;
    // The value never reached the target through the link.
    EXPECT_FALSE(read("common-target.xml")->has("logging.level"));

    // A file that was saved still ends with 0.
    const TimedRun monitor = run({"-m", "window_size.width=700;"});
    EXPECT_EQ(monitor.exitCode, 0) << monitor.errors;
}

// The agent is installed but has not written its dynamic file: the window
// comes at once, and the wait for the file runs behind it.
TEST_F(MonitorProgramTest, TheWindowComesAtOnceWhileTheAgentsFileIsAwaited)
{
    // The agent is selected but no quarn-agent.dynamic.xml is written, so the program waits for
    // that file.
    selectComponents("agent,monitor");
    const auto variables = environment(guiEnvironment().session);
    Poco::Pipe errorPipe;
    Poco::Process::Env env(variables.begin(), variables.end());
    Poco::ProcessHandle monitor =
        Poco::Process::launch(QUARN_MONITOR_PROGRAM, {}, root, nullptr, nullptr, &errorPipe, env);
    std::mutex mutex;
    std::string errors;
    std::atomic<bool> ended{false};
    // Lines are appended under the mutex while the program runs, so logged() can read the log
    // before the program ends.
    std::thread reader(
        [&]
        {
            Poco::PipeInputStream stream(errorPipe);
            std::string line;
            while (std::getline(stream, line))
            {
                std::lock_guard<std::mutex> lock(mutex);
                errors += line + "\n";
            }
            ended = true;
        });
    // Returns a copy under the lock, so callers search it without holding the mutex.
    const auto logged = [&]
    {
        std::lock_guard<std::mutex> lock(mutex);
        return errors;
    };

    const std::string title = Texts::FRAME_TITLE;
    // The missing text's appearance in the log marks the end of the wait for the agent's file.
    const std::string missing = TestSupport::fixedStartOf(Texts::AGENT_UUID_MISSING);
    // The wait for the file takes seconds and starts only after the window:
    // when the window is first seen the wait must not have ended yet.
    bool shownBeforeTheWaitEnded = false;
    // The program's own window: one this test program showed earlier under the
    // same title may still be listed.
    std::string window;
    const bool shown = pollUntil(
        [&]
        {
            // Only this launched process's window counts; another window with the same title is
            // passed over.
            window = windowIdOf(monitor.id(), title, variables);
            if (window.empty())
                return false;
            // Checked at the first sighting only: the wait's message must not be in the log yet.
            shownBeforeTheWaitEnded = logged().find(missing) == std::string::npos;
            return true;
        },
        std::chrono::seconds(120));
    const bool waitEnded =
        pollUntil([&] { return logged().find(missing) != std::string::npos; }, std::chrono::seconds(120));

    // The close request is asked again until the program has ended (a request
    // the window manager took before the window was ready is lost).
    bool closed = false;
    // Up to six requests of 30 s each, ending as soon as the reader sees the end of the stream.
    for (int request = 0; request < 6 && !closed; ++request)
    {
        // -i makes wmctrl take the window id instead of a title.
        runWithDeadline(findProgram("wmctrl"), {"-i", "-c", window}, variables, std::chrono::seconds(10));
        closed = pollUntil([&] { return ended.load(); }, std::chrono::seconds(30));
    }
    if (!closed)
        Poco::Process::kill(monitor);
    monitor.wait();
    reader.join();

    ASSERT_TRUE(shown) << errors;
    // Waiting for the file took 5 s in each directory tried before the window
    // came; now the window does not wait for it.
    EXPECT_TRUE(shownBeforeTheWaitEnded) << errors;
    ASSERT_TRUE(waitEnded) << errors;
    // A machine without an agent is normal, and the log names the files read.
    const size_t lineStart = errors.rfind('\n', errors.find(missing)) + 1;
    // The text from the line's start to the message must hold the information-level marker " I [".
    EXPECT_NE(errors.substr(lineStart, errors.find(missing) - lineStart).find(" I ["), std::string::npos)
        << "an information line\n"
        << errors;
    // The message is formatted with a quote and the root, so it matches only when the files read
    // are those below this test's root.
    EXPECT_NE(errors.find(Poco::format(Texts::CONFIGURATION_FILES_READ, "'" + root)), std::string::npos)
        << errors;
    // The loading message formatted with an empty argument must not appear.
    EXPECT_EQ(errors.find(Poco::format(Utils::ProgramTexts::kLoadingConfigurationFiles, std::string())),
              std::string::npos)
        << errors;
    // The status client's connecting message must come before the end of the wait, showing the
    // client started first.
    EXPECT_LT(errors.find(TestSupport::fixedStartOf(Texts::CONNECTING)), errors.find(missing))
        << "the status client started before the wait ended\n"
        << errors;
    EXPECT_TRUE(closed) << errors;
}
} // namespace
} // namespace Quarn::Monitor

/*
 * Tests setupLogging on the Poco root logger: the separator and level lines that open the file,
 * levels given by name or number, a refused level, log files that cannot be opened or written, and
 * rotation of large files. The fixture saves the root channel and level before each test and sets
 * them back afterwards, so one test's logging setup never reaches the next. lines() reads a log
 * file back for the checks.
 */
#include "utils/Logging.h"

#include "support/TempTree.h"
#include "utils/File.h"

#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/RegularExpression.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <iostream>
#include <unistd.h>

using namespace Quarn::Utils;
using Quarn::TestSupport::TempTree;

namespace
{
// Restores the root logger's channel and level after a test that sets up logging.
class LoggingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Taken before any test body calls setupLogging, so TearDown can restore exactly what was
        // in place.
        previousChannel_ = Poco::Logger::root().getChannel();
        previousLevel_ = Poco::Logger::root().getLevel();
    }
    void TearDown() override
    {
        // The empty name is the root logger, so the restored channel and level reach its
        // descendants too.
        Poco::Logger::setChannel("", previousChannel_.get());
        Poco::Logger::setLevel("", previousLevel_);
    }

    std::vector<std::string> lines(const std::string& path)
    {
        std::vector<std::string> result;
        readLines(path, result);
        return result;
    }

    TempTree tree_;

private:
    Poco::AutoPtr<Poco::Channel> previousChannel_;
    int previousLevel_ = 0;
};
} // namespace

TEST_F(LoggingTest, InformationLevelStartsTheFileWithTheSeparatorAndLevel)
{
    std::string path = tree_.path("var/opt/Quarn/logs/deep/quarn-agent.log");
    setupLogging(path, "information");
    // Debug is below information, so this line is filtered out and the file holds three lines:
    // separator, level line and the warning.
    Poco::Logger::get("Any.Logger").debug("hidden");
    Poco::Logger::root().warning("a warning");
    auto logged = lines(path);
    ASSERT_EQ(logged.size(), 3u);
    Poco::RegularExpression format(
        "^QUARN : [0-9]{8} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3} I \\[[0-9]+\\] -{51}$");
    EXPECT_TRUE(format.match(logged[0])) << logged[0];
    EXPECT_NE(logged[1].find(" I ["), std::string::npos);
    // Information is priority 6 in Poco, and "Log level set to 6" is exactly 18 characters.
    EXPECT_EQ(logged[1].substr(logged[1].size() - 18), "Log level set to 6");
    EXPECT_NE(logged[2].find(" W ["), std::string::npos);
    EXPECT_EQ(logged[2].substr(logged[2].size() - 9), "a warning");
}

TEST_F(LoggingTest, LevelsByNameAndNumber)
{
    struct Case
    {
        std::string level;
        std::vector<std::string> endings;
    };
    // At warning both opening lines, written at information level, are filtered out; "8" is Poco's
    // trace priority given by number.
    const Case cases[] = {
        {"warning", {}},
        {"debug", {std::string(51, '-'), "Log level set to 7"}},
        {"8", {std::string(51, '-'), "Log level set to 8"}},
    };
    int n = 0;
    for (const auto& c : cases)
    {
        std::string path = tree_.path("logs/" + std::to_string(n++) + ".log");
        setupLogging(path, c.level);
        auto logged = lines(path);
        ASSERT_EQ(logged.size(), c.endings.size()) << c.level;
        for (size_t i = 0; i < logged.size(); ++i)
            EXPECT_EQ(logged[i].substr(logged[i].size() - c.endings[i].size()), c.endings[i]);
    }
}

TEST_F(LoggingTest, UnknownLevelThrowsAndKeepsTheLevel)
{
    // Set first, so the check below shows the refused name left this level untouched.
    Poco::Logger::setLevel("", Poco::Message::PRIO_ERROR);
    std::string path = tree_.path("logs/x.log");
    EXPECT_THROW(setupLogging(path, "chatty"), Poco::InvalidArgumentException);
    EXPECT_EQ(Poco::Logger::root().getLevel(), Poco::Message::PRIO_ERROR);
    // The refused level writes nothing, yet the file channel is already in place: a later error
    // lands in the file under the kept error level.
    EXPECT_TRUE(lines(path).empty());
    Poco::Logger::root().error("still logged");
    EXPECT_EQ(lines(path).size(), 1u);
}

TEST_F(LoggingTest, ALogFileThatCannotBeOpenedOrWrittenLeavesOneWarningAndTheConsole)
{
    // A plain file named blocker makes blocker/x.log impossible to open, since its folder would
    // have to be that file.
    tree_.write("blocker", "a file where a directory should be");
    // Names another account took in the shared log folder: never written through.
    const std::string victim = tree_.write("victim.txt", "victim\n");
    // A symbolic link and a hard link to victim; the check at the end of each case shows neither
    // is ever written through.
    ASSERT_EQ(::symlink(victim.c_str(), tree_.path("linked.log").c_str()), 0);
    ASSERT_EQ(::link(victim.c_str(), tree_.path("second-name.log").c_str()), 0);
    const struct
    {
        const char* name;
        std::string path;
    } cases[] = {
        {"a file where its folder should be", tree_.path("blocker/x.log")},
        // Every write fails as on a full disk.
        {"a full disk", "/dev/full"},
        {"a link at its name", tree_.path("linked.log")},
        {"a second name of another file", tree_.path("second-name.log")},
    };
    int n = 0;
    for (const auto& entry : cases)
    {
        SCOPED_TRACE(entry.name);
        const std::string console = tree_.path("console-" + std::to_string(n++));
        {
            std::clog.flush();
            // std::clog is flushed before and after so its buffered text goes to the stream it was
            // meant for, and fd 2 is saved to be put back after capture.
            const int savedStderr = ::dup(2);
            const int capture = ::open(console.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(capture, 2);
            EXPECT_NO_THROW(setupLogging(entry.path, "information"));
            for (int i = 0; i < 3; ++i)
                Poco::Logger::root().error("line " + std::to_string(i));
            std::clog.flush();
            ::dup2(savedStderr, 2);
            ::close(capture);
            ::close(savedStderr);
        }
        const std::vector<std::string> logged = lines(console);
        int warnings = 0;
        for (const std::string& line : logged)
            warnings += line.find("cannot write the log file '" + entry.path + "'") != std::string::npos;
        EXPECT_EQ(warnings, 1);
        ASSERT_FALSE(logged.empty());
        // The last console line is the last error, so logging still reaches the console when the
        // file fails.
        EXPECT_NE(logged.back().find("line 2"), std::string::npos);
        EXPECT_EQ(TempTree::read(victim), "victim\n");
    }
}

TEST_F(LoggingTest, LargeFilesRotateToNumberedArchives)
{
    std::string path = tree_.path("logs/big.log");
    setupLogging(path, "warning");
    // 90 lines of 64 KiB are 5,898,240 bytes, above 5 MiB (5,242,880), so the file must rotate at
    // least once to the .0 archive.
    std::string line(64 * 1024, 'y');
    {
        // The console copy of these lines is of no interest.
        std::clog.flush();
        int savedStderr = ::dup(2);
        // Warnings are also copied to the console, so stderr goes to /dev/null for these 90 lines.
        int devNull = ::open("/dev/null", O_WRONLY);
        ::dup2(devNull, 2);
        for (int i = 0; i < 90; ++i)
            Poco::Logger::root().warning(line);
        std::clog.flush();
        ::dup2(savedStderr, 2);
        ::close(devNull);
        ::close(savedStderr);
    }
    EXPECT_TRUE(Poco::File(path + ".0").exists());
    EXPECT_LT(Poco::File(path).getSize(), 5u * 1024 * 1024);
}

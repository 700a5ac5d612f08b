// What the confined children of a killed launcher left running ends when the
// next run takes the record over, and nothing else does.

#include "platform/ConfinedGroups.h"
#include "platform/Process.h"
#include "platform/ProcessConfinement.h"
#include "support/TempTree.h"

#include <Poco/File.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Quarn;
using namespace Quarn::Platform;
using Quarn::TestSupport::TempTree;

namespace
{
std::string firstLineOf(const std::string& path)
{
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return line;
}

// The process's state letter, or 0 once it is gone.
char stateOf(long pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const std::string::size_type nameEnd = text.rfind(')');
    return nameEnd == std::string::npos || nameEnd + 2 >= text.size() ? 0 : text[nameEnd + 2];
}

unsigned long long startTimeOf(long pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 1));
    std::string value;
    for (int field = 0; field < 20 && fields >> value; ++field)
    {
    }
    return std::stoull(value);
}

bool isRunning(long pid)
{
    const char state = stateOf(pid);
    return state != 0 && state != 'Z' && state != 'X';
}

// Waits for the process to be gone (it was killed; init reaps it): the state
// checked, not a time. Gives up after a minute.
bool endsSoon(long pid)
{
    for (int look = 0; look < 6000 && isRunning(pid); ++look)
        ::usleep(10000);
    return !isRunning(pid);
}

class ConfinedGroupsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (const auto reason = ProcessConfinement::unavailableReason())
            GTEST_SKIP() << *reason;
        Poco::File(tree.path("out")).createDirectories();
    }
    void TearDown() override { ConfinedGroups::stopRecording(); }

    ProcessOptions confined() const
    {
        ProcessOptions options;
        ConfinementRules rules;
        rules.readable = ProcessConfinement::systemReadable();
        rules.writable.push_back(tree.path("out"));
        options.confinement = rules;
        options.endGroupWithChild = true;
        options.endWithLauncher = true;
        return options;
    }

    TempTree tree;
    const std::string record = tree.path("groups.record");
};
} // namespace

// The fault: a launcher killed while its confined child runs takes the child
// with it (the parent-death signal), not what the child started. The next run
// ends that.
TEST_F(ConfinedGroupsTest, WhatAKilledLaunchersConfinedChildStartedEndsWithTheNextRun)
{
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    const pid_t launcher = ::fork();
    ASSERT_GE(launcher, 0);
    if (launcher == 0)
    {
        // The earlier run: records, starts a compile that leaves a child, is killed.
        ::close(pipeEnds[0]);
        ConfinedGroups::takeOver(record);
        auto child = ChildProcess::launch("/bin/bash", {"-c", "sleep 9981 & echo $!; wait"}, confined());
        std::string output;
        while (output.find('\n') == std::string::npos && !child->waitFor(100))
            output += child->readAvailable();
        output += child->readAvailable();
        const long grandchild = std::atol(output.c_str());
        ssize_t written = ::write(pipeEnds[1], &grandchild, sizeof(grandchild));
        (void)written;
        ::pause();
        ::_exit(0);
    }
    ::close(pipeEnds[1]);
    long grandchild = 0;
    ASSERT_EQ(::read(pipeEnds[0], &grandchild, sizeof(grandchild)), static_cast<ssize_t>(sizeof(grandchild)));
    ::close(pipeEnds[0]);
    ASSERT_GT(grandchild, 1);
    ::kill(launcher, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(launcher, &status, 0), launcher);
    ASSERT_TRUE(isRunning(grandchild)) << "the confined child's own child ended with its launcher";
    ASSERT_TRUE(Poco::File(record).exists());

    EXPECT_GE(ConfinedGroups::takeOver(record), 1u);
    EXPECT_TRUE(endsSoon(grandchild));
    EXPECT_FALSE(Poco::File(record).exists());
    if (isRunning(grandchild))
        ::kill(static_cast<pid_t>(grandchild), SIGKILL);
}

// A record whose group is no longer the recorded confined group of this
// account signals nobody; the recorded one ends.
TEST_F(ConfinedGroupsTest, OnlyTheRecordedConfinedGroupEnds)
{
    struct Case
    {
        const char* name;
        bool confinedChild;
        std::string boot;     // empty: this boot
        long long startShift; // added to the leader's real start time
        bool recordIsLink;
        bool ends;
        bool recordHasSecondName = false;
    };
    const Case cases[] = {
        {"the recorded confined group", true, "", 0, false, true},
        {"a group that is not confined", false, "", 0, false, false},
        {"a record of another boot", true, "00000000-0000-0000-0000-000000000000", 0, false, false},
        {"a group whose number was given to a later leader", true, "", -1, false, false},
        {"a record that is a link", true, "", 0, true, false},
        {"a record with a second name", true, "", 0, false, false, true},
    };
    const std::string bootId = firstLineOf("/proc/sys/kernel/random/boot_id");
    for (const Case& row : cases)
    {
        SCOPED_TRACE(row.name);
        ProcessOptions options = row.confinedChild ? confined() : ProcessOptions{};
        options.endGroupWithChild = true;
        auto child = ChildProcess::launch("/bin/sleep", {"300"}, options);
        const long pid = child->id();
        const long long start = static_cast<long long>(startTimeOf(pid)) + row.startShift;
        const std::string text = (row.boot.empty() ? bootId : row.boot) + "\n" + std::to_string(pid) + " " +
                                 std::to_string(start) + "\n";
        if (row.recordIsLink)
        {
            const std::string target = tree.write("elsewhere.record", text);
            ASSERT_EQ(::symlink(target.c_str(), record.c_str()), 0);
        }
        else if (row.recordHasSecondName)
        {
            const std::string other = tree.write("other.record", text);
            ASSERT_EQ(::link(other.c_str(), record.c_str()), 0);
        }
        else
        {
            tree.write("groups.record", text);
        }

        ConfinedGroups::endLeftovers(record);
        // A kill of the record's comes before this one, and names the end.
        ::kill(static_cast<pid_t>(pid), SIGTERM);
        EXPECT_EQ(child->wait(), row.ends ? 128 + SIGKILL : 128 + SIGTERM);
        EXPECT_FALSE(Poco::File(record).exists());
        ::unlink(record.c_str());
    }
}

// A FIFO that another account made at the record's name is not waited on nor
// read: the take-over returns at once, says that something foreign lay there,
// and the name is free again.
TEST_F(ConfinedGroupsTest, AFifoAtTheRecordsNameIsRemovedUnreadWithoutWaiting)
{
    ASSERT_EQ(::mkfifo(record.c_str(), 0666), 0);
    bool foreign = false;
    auto takingOver =
        std::async(std::launch::async, [&] { return ConfinedGroups::takeOver(record, &foreign); });
    if (takingOver.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
    {
        // A writer lets the waiting open go, so that the test ends.
        const int writer = ::open(record.c_str(), O_WRONLY | O_NONBLOCK);
        takingOver.wait();
        if (writer >= 0)
            ::close(writer);
        FAIL() << "the take-over waited on the FIFO";
    }
    EXPECT_EQ(takingOver.get(), 0u);
    EXPECT_TRUE(foreign);
    struct stat info;
    EXPECT_NE(::lstat(record.c_str(), &info), 0) << "the FIFO stayed";
}

// A confined child's watcher outlives whatever started the child, and notes
// the child's end whenever it comes: also while the process exits, after its
// other objects are gone. An end noted from a handler that runs after the
// record would have been destroyed must not end the process with a crash.
TEST_F(ConfinedGroupsTest, AnEndNotedAsTheProcessExitsDoesNotCrashIt)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    static std::string recordPath;
    recordPath = record;
    EXPECT_EXIT(
        {
            // Run after the record's end, had it one: it was made after this was registered.
            std::atexit([] { ConfinedGroups::noteEnded(static_cast<int>(::getpid())); });
            ConfinedGroups::takeOver(recordPath);
            ConfinedGroups::noteStarted(static_cast<int>(::getpid()));
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

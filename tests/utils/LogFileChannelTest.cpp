#include "utils/LogFileChannel.h"

#include "support/TempTree.h"

#include <Poco/AutoPtr.h>
#include <Poco/File.h>
#include <Poco/Message.h>

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <utime.h>

using namespace Quarn::Utils;
using Quarn::TestSupport::TempTree;

namespace
{
void logLines(LogFileChannel& channel, int count, const std::string& text)
{
    for (int i = 0; i < count; ++i)
        channel.log(Poco::Message("test", text, Poco::Message::PRIO_WARNING));
}

bool exists(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}
} // namespace

// A file that reached its size is archived as ".0" before the next line, the
// older archives move one number up, and no more than the kept number stay.
TEST(LogFileChannel, RotatesToNumberedArchivesAndKeepsOnlyTheLimit)
{
    TempTree tree;
    const std::string path = tree.path("program.log");
    LogFileLimits limits;
    limits.rotateBytes = 100;
    limits.keptArchives = 3;
    Poco::AutoPtr<LogFileChannel> channel(new LogFileChannel(path, limits));
    channel->open();
    const std::string line(89, 'x'); // 90 bytes with its newline: with a short line they pass the size

    logLines(*channel, 2, line);
    EXPECT_FALSE(exists(path + ".0"));
    for (int rotations = 1; rotations <= 5; ++rotations)
    {
        logLines(*channel, 1, "rotation " + std::to_string(rotations));
        logLines(*channel, 1, line);
        EXPECT_TRUE(exists(path + ".0")) << rotations;
    }
    channel->close();

    EXPECT_EQ(TempTree::read(path), "rotation 5\n" + line + "\n");
    EXPECT_EQ(TempTree::read(path + ".0"), "rotation 4\n" + line + "\n");
    EXPECT_EQ(TempTree::read(path + ".1"), "rotation 3\n" + line + "\n");
    EXPECT_TRUE(exists(path + ".2"));
    EXPECT_FALSE(exists(path + ".3"));
    EXPECT_FALSE(channel->failed());
}

// Archives older than the limit go at the next rotation; a link among the
// archives is moved or removed itself, its target untouched.
TEST(LogFileChannel, OldArchivesGoAndLinksAmongThemAreNeverFollowed)
{
    TempTree tree;
    const std::string path = tree.path("program.log");
    const std::string victim = tree.write("victim.txt", "victim\n");
    tree.write("program.log.0", "old archive\n");
    const struct utimbuf longAgo = {1000000000, 1000000000};
    ASSERT_EQ(::utime((path + ".0").c_str(), &longAgo), 0);
    ASSERT_EQ(::symlink(victim.c_str(), (path + ".1").c_str()), 0);
    LogFileLimits limits;
    limits.rotateBytes = 10;
    limits.keptArchives = 3;
    limits.keptFor = std::chrono::hours(1);
    Poco::AutoPtr<LogFileChannel> channel(new LogFileChannel(path, limits));

    logLines(*channel, 2, "a line longer than ten");
    channel->close();

    EXPECT_EQ(TempTree::read(path + ".0"), "a line longer than ten\n");
    EXPECT_FALSE(exists(path + ".1")) << "the old archive, moved up, is past its age";
    struct stat st;
    ASSERT_EQ(::lstat((path + ".2").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link moved up, itself";
    EXPECT_EQ(TempTree::read(victim), "victim\n");
    EXPECT_EQ(TempTree::read(path), "a line longer than ten\n");
}

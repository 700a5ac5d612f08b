// A folder tree is removed from descriptors: a folder below it that another
// process swaps for a link to a folder outside, over and over while the
// removal runs, leads the removal nowhere; and own files at fixed names are
// read only when they are regular files of this account with one link, a FIFO
// there never waited on.

#include "platform/FolderTree.h"
#include "platform/OpenedFolder.h"
#include "support/TempTree.h"

#include <Poco/File.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace Quarn;
using Quarn::TestSupport::TempTree;

// old/swapped<N>/{real,link}, eight of them: each `real` holds files named as
// the victims, each `link` leads to the victims' folder; a thread exchanges
// each pair's names without pause (and puts a link back at a name the
// removal freed) until the removal has returned. Every victim stays, and a
// second removal, without the swaps, leaves nothing at the name. Three rounds:
// the removal meets the swaps at other moments in each.
TEST(FolderTree, ARemovalFollowsNoFolderSwappedForALink)
{
    constexpr int kPairs = 8;
    constexpr int kVictims = 100;
    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE("round " + std::to_string(round));
        TempTree tree;
        const std::string victims = tree.path("victims");
        for (int index = 0; index < kVictims; ++index)
            tree.write("victims/entry-" + std::to_string(index) + ".obj", "kept");
        std::vector<std::pair<std::string, std::string>> pairs;
        for (int pair = 0; pair < kPairs; ++pair)
        {
            const std::string swapped = "work/old/swapped" + std::to_string(pair);
            for (int index = 0; index < kVictims; ++index)
                tree.write(swapped + "/real/entry-" + std::to_string(index) + ".obj", "the member's");
            pairs.emplace_back(tree.path(swapped + "/real"), tree.path(swapped + "/link"));
            ASSERT_EQ(::symlink(victims.c_str(), pairs.back().second.c_str()), 0);
        }

        std::atomic<bool> removing{true};
        std::atomic<long> exchanges{0};
        std::thread swapper(
            [&]
            {
                while (removing.load())
                    for (const auto& [real, link] : pairs)
                    {
                        if (::renameat2(AT_FDCWD, real.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE) == 0)
                        {
                            ++exchanges;
                            continue;
                        }
                        struct stat info;
                        for (const std::string& name : {real, link})
                            if (::lstat(name.c_str(), &info) != 0)
                                (void)::symlink(victims.c_str(), name.c_str());
                    }
            });
        // The swaps run before the removal starts, and on while it runs.
        for (int look = 0; look < 100000 && exchanges.load() < 100; ++look)
            std::this_thread::yield();
        const long before = exchanges.load();
        Platform::removeFolderTree(tree.path("work/old"));
        removing = false;
        swapper.join();
        ASSERT_GE(before, 100) << "the names could not be exchanged";

        std::vector<std::string> gone;
        for (int index = 0; index < kVictims; ++index)
            if (!Poco::File(victims + "/entry-" + std::to_string(index) + ".obj").exists())
                gone.push_back(std::to_string(index));
        EXPECT_TRUE(gone.empty()) << gone.size() << " victims removed";
        EXPECT_TRUE(Platform::removeFolderTree(tree.path("work/old")));
        EXPECT_FALSE(Poco::File(tree.path("work/old")).exists());
        EXPECT_TRUE(Poco::File(tree.path("work")).isDirectory());
    }
}

// What lies at an own file's name is opened only when it is a regular file of
// this account with one link: a FIFO is not waited on, a link not followed.
TEST(FolderTree, AnOwnFileAtAFixedNameIsOnlyARegularFileOfThisAccountWithOneLink)
{
    TempTree tree;
    const std::string folder = tree.path("work");
    tree.write("work/own", "own");
    tree.write("elsewhere/target", "elsewhere");
    ASSERT_EQ(::mkfifo((folder + "/fifo").c_str(), 0666), 0);
    ASSERT_EQ(::symlink(tree.path("elsewhere/target").c_str(), (folder + "/link").c_str()), 0);
    ASSERT_EQ(::link(tree.path("elsewhere/target").c_str(), (folder + "/second-name").c_str()), 0);
    tree.write("work/foreign", "foreign");
    const bool asRoot = ::geteuid() == 0;
    if (asRoot)
    {
        ASSERT_EQ(::chown((folder + "/foreign").c_str(), 65534, 65534), 0);
    }
    const struct
    {
        const char* name;
        int error; // 0: opened
    } rows[] = {{"own", 0},          {"fifo", EINVAL},        {"link", ELOOP},
                {"missing", ENOENT}, {"second-name", EMLINK}, {"foreign", asRoot ? EPERM : 0}};
    Platform::OpenedFolder opened;
    ASSERT_EQ(opened.open(folder), 0);
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        const int fd = opened.openOwnFileForReading(row.name, 1 << 20);
        EXPECT_EQ(fd < 0 ? errno : 0, row.error);
        if (fd >= 0)
            ::close(fd);
    }
}

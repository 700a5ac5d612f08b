#include "platform/OwnFileAppend.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace Quarn;
using Quarn::TestSupport::TempTree;

namespace
{
// An account that is not the test's (nobody); used only where the test runs as root.
constexpr uid_t kOtherAccount = 65534;

struct NameCase
{
    const char* what;
    // Lays out what is at the name; `victim` is a file of the test's own.
    std::function<void(const std::string& name, const std::string& victim)> plant;
    int expectedErrno; // 0: opened
    std::string expectedContent;
    bool needsRoot;
};

bool appendThrough(const std::string& name, const std::string& text, int& error)
{
    const int fd = Platform::openOwnFileForAppending(name, 0640);
    error = fd < 0 ? errno : 0;
    if (fd < 0)
        return false;
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return written;
}
} // namespace

// Whatever is at the name, a line reaches only a file of this account that no
// other name leads to; a link, another account's file, a second name of a file
// and anything but a regular file are refused with the errno the contract
// names, the victim untouched, and a FIFO without a reader never blocks.
TEST(OwnFileAppend, OnlyThisAccountsOwnFileOrANewOneIsOpened)
{
    const NameCase cases[] = {
        {"nothing", [](const std::string&, const std::string&) {}, 0, "line\n", false},
        {"this account's file",
         [](const std::string& name, const std::string&) { TempTree::overwrite(name, "old\n"); }, 0,
         "old\nline\n", false},
        {"a link to a file of this account",
         [](const std::string& name, const std::string& victim)
         { ASSERT_EQ(::symlink(victim.c_str(), name.c_str()), 0); },
         ELOOP, "", false},
        {"a dangling link",
         [](const std::string& name, const std::string& victim)
         { ASSERT_EQ(::symlink((victim + ".none").c_str(), name.c_str()), 0); },
         ELOOP, "", false},
        {"a second name of a file of this account",
         [](const std::string& name, const std::string& victim)
         { ASSERT_EQ(::link(victim.c_str(), name.c_str()), 0); },
         EPERM, "", false},
        {"a FIFO",
         [](const std::string& name, const std::string&) { ASSERT_EQ(::mkfifo(name.c_str(), 0666), 0); },
         ENXIO, "", false},
        {"another account's file",
         [](const std::string& name, const std::string&)
         {
             TempTree::overwrite(name, "theirs\n");
             ASSERT_EQ(::chown(name.c_str(), kOtherAccount, kOtherAccount), 0);
         },
         EPERM, "theirs\n", true},
    };
    for (const NameCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && ::geteuid() != 0)
            continue;
        TempTree tree;
        const std::string victim = tree.write("victim.txt", "victim\n");
        const std::string name = tree.path("program.log");
        c.plant(name, victim);
        ASSERT_FALSE(testing::Test::HasFatalFailure());

        int error = 0;
        const bool written = appendThrough(name, "line\n", error);

        EXPECT_EQ(error, c.expectedErrno) << std::strerror(error);
        EXPECT_EQ(written, c.expectedErrno == 0);
        EXPECT_EQ(TempTree::read(victim), "victim\n");
        if (!c.expectedContent.empty())
        {
            EXPECT_EQ(TempTree::read(name), c.expectedContent);
        }
    }
}

// A new file gets the mode asked for, less the umask, and is this account's.
TEST(OwnFileAppend, ANewFileHasTheModeAskedForLessTheUmask)
{
    TempTree tree;
    const std::string name = tree.path("new.log");
    const mode_t previous = ::umask(027);
    const int fd = Platform::openOwnFileForAppending(name, 0666);
    ::umask(previous);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    ::close(fd);
    struct stat st;
    ASSERT_EQ(::lstat(name.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_uid, ::geteuid());
}

#include "platform/SessionFolder.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Quarn;
using Quarn::TestSupport::TempTree;

namespace
{
// Accounts that need no entry in the user database: the process takes their ids.
constexpr uid_t kDeveloper = 64601;
constexpr uid_t kAgent = 64602;
constexpr uid_t kOtherMember = 64603;
// The group all three share, as the members of `quarn` do.
constexpr gid_t kGroup = 64600;

// Runs `body` in a child process as the account with umask 077 and returns its
// result (false when the child could not take the account).
bool runAs(uid_t account, const std::function<bool()>& body)
{
    const pid_t child = ::fork();
    if (child == 0)
    {
        ::umask(077);
        const bool switched = ::setgroups(1, &kGroup) == 0 && ::setresgid(kGroup, kGroup, kGroup) == 0 &&
                              ::setresuid(account, account, account) == 0;
        ::_exit(switched && body() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool writeFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0666);
    const bool written = fd >= 0 && ::write(fd, "x", 1) == 1;
    if (fd >= 0)
        ::close(fd);
    return written;
}

bool readable(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd >= 0)
        ::close(fd);
    return fd >= 0;
}
} // namespace

// The building user and the agent's account, both with umask 077, read each
// other's files in the session's folder (and in folders made below it); another
// member of the group reaches nothing there.
TEST(SessionFolder, OnlyTheUserAndTheAgentsAccountShareItWhateverTheirUmask)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "taking other accounts needs root";
    TempTree tree;
    ASSERT_EQ(::chmod(tree.root().c_str(), 0777), 0);
    const std::string folder = tree.path("session");
    ASSERT_TRUE(runAs(kDeveloper,
                      [&]
                      {
                          Platform::SessionFolderAccess access = Platform::SessionFolderAccess::GroupShared;
                          return Platform::createSessionFolder(folder, kAgent, access) == 0 &&
                                 access == Platform::SessionFolderAccess::Accounts &&
                                 ::mkdir((folder + "/src").c_str(), 0777) == 0 &&
                                 writeFile(folder + "/src/a.cpp.i");
                      }))
        << "the developer made the folder and its pre-processed file";
    EXPECT_TRUE(
        runAs(kAgent, [&] { return readable(folder + "/src/a.cpp.i") && writeFile(folder + "/src/a.obj"); }))
        << "the agent reads the input and writes the object";
    EXPECT_TRUE(runAs(kDeveloper, [&] { return readable(folder + "/src/a.obj"); }))
        << "the hook reads the object";
    EXPECT_TRUE(runAs(kOtherMember,
                      [&]
                      {
                          return !readable(folder + "/src/a.cpp.i") && !readable(folder + "/src/a.obj") &&
                                 !writeFile(folder + "/planted") && errno == EACCES;
                      }))
        << "another member of the group reaches nothing";
    EXPECT_TRUE(runAs(kAgent, [&] { return ::unlink((folder + "/src/a.cpp.i").c_str()) == 0; }))
        << "the agent removes the job's files";
}

// A name that is taken by something this user does not own, or by a link, is no
// session folder.
TEST(SessionFolder, ANameTakenByALinkOrAnotherUsersFolderIsRefused)
{
    TempTree tree;
    ASSERT_EQ(::symlink(tree.root().c_str(), tree.path("link").c_str()), 0);
    Platform::SessionFolderAccess access = Platform::SessionFolderAccess::Accounts;
    EXPECT_EQ(Platform::createSessionFolder(tree.path("link"), ::geteuid(), access), EEXIST);
    EXPECT_EQ(Platform::createSessionFolder(tree.path("missing/session"), ::geteuid(), access), ENOENT);
    if (::geteuid() != 0)
        return;
    ASSERT_EQ(::mkdir(tree.path("theirs").c_str(), 0777), 0);
    ASSERT_EQ(::chown(tree.path("theirs").c_str(), kOtherMember, kGroup), 0);
    EXPECT_EQ(Platform::createSessionFolder(tree.path("theirs"), ::geteuid(), access), EEXIST);
}

// What a compiler wrote with a strict umask becomes readable by the group (the
// folder's partner where no access lists are kept); links are not followed.
TEST(SessionFolder, APreProcessedFileIsMadeReadableForThePartner)
{
    TempTree tree;
    tree.write("a.cpp.i", "int a;");
    ASSERT_EQ(::chmod(tree.path("a.cpp.i").c_str(), 0600), 0);
    EXPECT_EQ(Platform::letSessionPartnerRead(tree.path("a.cpp.i")), 0);
    struct stat st;
    ASSERT_EQ(::stat(tree.path("a.cpp.i").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    ASSERT_EQ(::symlink(tree.path("a.cpp.i").c_str(), tree.path("link.i").c_str()), 0);
    EXPECT_EQ(Platform::letSessionPartnerRead(tree.path("link.i")), EPERM);
    EXPECT_EQ(Platform::letSessionPartnerRead(tree.path("missing.i")), ENOENT);
}

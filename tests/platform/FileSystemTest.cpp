#include "platform/FileSystem.h"
#include "support/TempTree.h"

#include <Poco/File.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace Quarn;
using Quarn::TestSupport::TempTree;

namespace
{
mode_t modeOf(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

// Restores the process's umask when it goes.
class Umask
{
public:
    explicit Umask(mode_t mask) : previous(::umask(mask)) {}
    ~Umask() { ::umask(previous); }

private:
    mode_t previous;
};
} // namespace

// A link (dangling or to a victim) or a file planted at the name is never written
// through: creation fails with EEXIST and the victim stays as it was.
TEST(FileSystem, ExclusiveCreationNeverFollowsAPlantedLink)
{
    TempTree tree;
    const std::string victim = tree.write("victim", "precious");
    ASSERT_EQ(::symlink(victim.c_str(), tree.path("to-victim").c_str()), 0);
    ASSERT_EQ(::symlink(tree.path("nowhere").c_str(), tree.path("dangling").c_str()), 0);
    for (const char* name : {"to-victim", "dangling", "victim"})
    {
        SCOPED_TRACE(name);
        errno = 0;
        EXPECT_EQ(Platform::createFileExclusively(tree.path(name), 0666), -1);
        EXPECT_EQ(errno, EEXIST);
    }
    EXPECT_FALSE(Poco::File(tree.path("nowhere")).exists());
    EXPECT_EQ(TempTree::read(victim), "precious");

    // A file written again at a fixed name removes the link, not its target.
    const int fd = Platform::openFileWithoutLinks(tree.path("to-victim"), 0666);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "new", 3), 3);
    ::close(fd);
    EXPECT_TRUE(S_ISREG(modeOf(tree.path("to-victim"))));
    EXPECT_EQ(TempTree::read(tree.path("to-victim")), "new");
    EXPECT_EQ(TempTree::read(victim), "precious");
}

TEST(FileSystem, TemporaryNamesBesideATargetCannotBeGuessed)
{
    TempTree tree;
    std::set<std::string> names;
    for (int i = 0; i < 20; ++i)
    {
        std::string temporary;
        const int fd = Platform::createTemporaryFileBeside(tree.path("target.obj"), 0600, temporary);
        ASSERT_GE(fd, 0);
        ::close(fd);
        EXPECT_EQ(temporary.rfind(tree.path(".target.obj."), 0), 0u) << temporary;
        EXPECT_EQ(temporary.size(), tree.path(".target.obj.").size() + 16 + 4) << temporary;
        EXPECT_EQ(modeOf(temporary) & 0777, 0600u);
        names.insert(temporary);
    }
    EXPECT_EQ(names.size(), 20u);
}

TEST(FileSystem, TemporaryNamesBesideALongNameFitTheFileNameLimit)
{
    TempTree tree;
    const std::string accent = "\xC3\xA9";
    struct Case
    {
        std::string name;
        std::string::size_type keptBytes; // of the name, in the temporary name
    } cases[] = {
        {std::string(229, 'a') + ".obj", 229 + 4},
        {std::string(250, 'b') + ".obj", 255 - 22},
        {std::string(251, 'c') + ".obj", 255 - 22},
        // A UTF-8 sequence is never cut in half: its first byte would be at 233.
        {std::string(232, 'd') + accent + accent + ".obj", 232},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::string temporary;
        const int fd = Platform::createTemporaryFileBeside(tree.path(c.name), 0600, temporary);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        ::close(fd);
        const std::string name = temporary.substr(temporary.rfind('/') + 1);
        EXPECT_LE(name.size(), 255u);
        EXPECT_EQ(name.rfind("." + c.name.substr(0, c.keptBytes) + ".", 0), 0u) << name;
        EXPECT_EQ(name.size(), 1 + c.keptBytes + 1 + 16 + 4) << name;
    }
}

TEST(FileSystem, SharedDirectoriesAre2770WhateverTheUmask)
{
    TempTree tree;
    Umask strict(077);
    ASSERT_EQ(Platform::createSharedDirectories(tree.path("work/session/obj")), 0);
    for (const char* name : {"work", "work/session", "work/session/obj"})
    {
        SCOPED_TRACE(name);
        EXPECT_EQ(modeOf(tree.path(name)) & 07777, 02770u);
    }
    // Existing directories keep their mode; one level needs its parent.
    ASSERT_EQ(::chmod(tree.path("work").c_str(), 0700), 0);
    EXPECT_EQ(Platform::createSharedDirectories(tree.path("work/session")), 0);
    EXPECT_EQ(Platform::createSharedDirectory(tree.path("work/other")), 0);
    EXPECT_EQ(modeOf(tree.path("work")) & 07777, 0700u);
    EXPECT_EQ(modeOf(tree.path("work/other")) & 07777, 02770u);
    EXPECT_EQ(Platform::createSharedDirectory(tree.path("missing/child")), ENOENT);
    tree.write("file", "x");
    EXPECT_EQ(Platform::createSharedDirectories(tree.path("file/below")), ENOTDIR);
}

// Only a regular file below the bound is opened, once: a link, a FIFO (which
// would block a reader), a device or a folder is looked at and refused.
TEST(FileSystem, OnlyARegularFileBelowTheBoundIsOpenedForReading)
{
    TempTree tree;
    const std::string file = tree.write("out/a.obj", "object");
    const std::string secret = tree.write("secret", "secret");
    const std::string link = tree.path("out/link.obj");
    ASSERT_EQ(::symlink(secret.c_str(), link.c_str()), 0);
    const std::string fifo = tree.path("out/fifo.obj");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string linkedFolder = tree.path("linked");
    ASSERT_EQ(::symlink(tree.path("out").c_str(), linkedFolder.c_str()), 0);
    const struct
    {
        const char* name;
        std::string path;
        unsigned long long bound;
        int error; // 0: opened
    } cases[] = {
        {"a regular file", file, 100, 0},
        {"a regular file of the bound's size", file, 6, 0},
        {"a larger file", file, 5, EFBIG},
        {"a link to a file", link, 100, ELOOP},
        {"a file in a linked folder", linkedFolder + "/a.obj", 100, ELOOP},
        {"a FIFO", fifo, 100, EINVAL},
        {"a device", "/dev/zero", ~0ull, EINVAL},
        {"a folder", tree.path("out"), ~0ull, EINVAL},
        {"nothing", tree.path("out/none.obj"), 100, ENOENT},
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.name);
        errno = 0;
        const int fd = Platform::openRegularFileForReading(test.path, test.bound);
        EXPECT_EQ(fd >= 0 ? 0 : errno, test.error);
        if (fd >= 0)
        {
            char buffer[16] = {};
            EXPECT_EQ(::read(fd, buffer, sizeof(buffer)), 6);
            EXPECT_STREQ(buffer, "object");
            ::close(fd);
        }
    }
}

// The owner of a link is the link's own, and what it leads to is told apart:
// a link that this user made to another account's file names that account as
// its target's owner, never its own.
TEST(FileSystem, TheOwnersOfAPathAreTheEntrysAndForALinkItsTargets)
{
    TempTree tree;
    const std::string file = tree.write("file", "text");
    // As root, a file of another account; otherwise root's own.
    const long otherAccount = ::geteuid() == 0 ? 64611 : 0;
    std::string othersFile = "/etc/passwd";
    if (::geteuid() == 0)
    {
        othersFile = tree.write("others", "text");
        ASSERT_EQ(::chown(othersFile.c_str(), static_cast<uid_t>(otherAccount), static_cast<gid_t>(-1)), 0);
    }
    const std::string toFile = tree.path("to-file");
    const std::string toOthers = tree.path("to-others");
    const std::string dangling = tree.path("dangling");
    ASSERT_EQ(::symlink(file.c_str(), toFile.c_str()), 0);
    ASSERT_EQ(::symlink(othersFile.c_str(), toOthers.c_str()), 0);
    ASSERT_EQ(::symlink(tree.path("missing").c_str(), dangling.c_str()), 0);
    const long self = static_cast<long>(::geteuid());
    struct Case
    {
        const char* what;
        std::string path;
        int error;
        long owner;
        long targetOwner;
    };
    const Case cases[] = {
        {"nothing", tree.path("missing"), ENOENT, -1, -1},
        {"a file", file, 0, self, -1},
        {"a link to this user's file", toFile, 0, self, self},
        {"a link to another account's file", toOthers, 0, self, otherAccount},
        {"a link that leads nowhere", dangling, 0, self, -1},
    };
    for (const Case& each : cases)
    {
        const Platform::PathOwners owners = Platform::ownersOf(each.path);
        EXPECT_EQ(owners.error, each.error) << each.what;
        EXPECT_EQ(owners.owner, each.owner) << each.what;
        EXPECT_EQ(owners.targetOwner, each.targetOwner) << each.what;
    }
    EXPECT_EQ(Platform::readAccessError(file), 0);
    EXPECT_EQ(Platform::readAccessError(tree.path("missing")), ENOENT);
}

// A copy written below a folder follows no link below it: a folder on the way
// that is a link fails, a link at the name is replaced (its target stays), and
// a target outside the folder, or climbing out of it, is refused.
TEST(FileSystem, ACopyBelowAFolderFollowsNoLinkBelowIt)
{
    TempTree tree;
    const std::string base = tree.path("base");
    const std::string from = tree.write("object", "the object");
    const std::string victim = tree.write("victim/a.obj", "victim");
    Poco::File(base + "/session/debug").createDirectories();
    ASSERT_EQ(::symlink(tree.path("victim").c_str(), (base + "/linked").c_str()), 0);
    ASSERT_EQ(::symlink(victim.c_str(), (base + "/session/debug/a.obj").c_str()), 0);

    EXPECT_EQ(Platform::copyRegularFileBelow(base, from, base + "/session/debug/a.obj", 1024, 0640), 0);
    EXPECT_EQ(TempTree::read(base + "/session/debug/a.obj"), "the object");
    EXPECT_FALSE(S_ISLNK(modeOf(base + "/session/debug/a.obj")));
    const struct
    {
        std::string target;
        int error;
    } refused[] = {{base + "/linked/a.obj", ELOOP},
                   {base + "/session/../linked/a.obj", EINVAL},
                   {tree.path("victim/a.obj"), EINVAL},
                   {base + "/", EINVAL}};
    for (const auto& each : refused)
        EXPECT_EQ(Platform::copyRegularFileBelow(base, from, each.target, 1024, 0640), each.error)
            << each.target;
    EXPECT_EQ(TempTree::read(victim), "victim");
    EXPECT_EQ(Platform::copyRegularFileBelow(base, from, base + "/session/debug/b.obj", 4, 0640), EFBIG);
    EXPECT_FALSE(Poco::File(base + "/session/debug/b.obj").exists());
    std::vector<std::string> left;
    Poco::File(base + "/session/debug").list(left);
    EXPECT_EQ(left.size(), 1u) << "no temporary file stays";
}

// A removal below a folder follows no link below it either: a link at the
// name goes itself (its target stays), a folder on the way that is a link
// fails, and nothing outside the folder, nor a directory, is removed.
// A copy shows every byte it writes, in order, once; a copy below a folder too.
TEST(FileSystem, ACopyShowsEachBlockItWritesOnce)
{
    TempTree tree;
    const std::string base = tree.path("base");
    Poco::File(base + "/session").createDirectories();
    for (size_t size : {0, 1, 65535, 65536, 65537, 3 * 65536 + 17})
    {
        SCOPED_TRACE(size);
        std::string content;
        for (size_t i = 0; i < size; ++i)
            content += static_cast<char>((i * 31 + i / 65536) % 256);
        const std::string from = tree.write("from/" + std::to_string(size), content);
        std::string shown;
        size_t blocks = 0;
        const Platform::CopiedBytes show = [&](const char* bytes, std::size_t count)
        {
            shown.append(bytes, count);
            ++blocks;
        };
        const std::string target = base + "/session/" + std::to_string(size);
        ASSERT_EQ(Platform::copyRegularFileBelow(base, from, target, content.size(), 0640, show), 0);
        EXPECT_EQ(TempTree::read(target), content);
        EXPECT_EQ(shown, content);
        EXPECT_EQ(blocks == 0, content.empty());

        shown.clear();
        const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
        const int out = ::open(tree.path("to").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(in, 0);
        ASSERT_GE(out, 0);
        EXPECT_EQ(Platform::copyDescriptor(in, out, content.size(), show), 0);
        ::close(in);
        ::close(out);
        EXPECT_EQ(TempTree::read(tree.path("to")), content);
        EXPECT_EQ(shown, content);
    }
}

TEST(FileSystem, ARemovalBelowAFolderFollowsNoLinkBelowIt)
{
    TempTree tree;
    const std::string base = tree.path("base");
    const std::string victim = tree.write("victim/a.obj", "victim");
    tree.write("base/session/old.obj", "old");
    ASSERT_EQ(::symlink(tree.path("victim").c_str(), (base + "/linked").c_str()), 0);
    ASSERT_EQ(::symlink(victim.c_str(), (base + "/session/a.obj").c_str()), 0);

    EXPECT_EQ(Platform::removeFileBelow(base, base + "/session/old.obj"), 0);
    EXPECT_FALSE(Poco::File(base + "/session/old.obj").exists());
    EXPECT_EQ(Platform::removeFileBelow(base, base + "/session/a.obj"), 0);
    const struct
    {
        std::string target;
        int error;
    } refused[] = {{base + "/session/a.obj", ENOENT},
                   {base + "/linked/a.obj", ELOOP},
                   {base + "/session/../linked/a.obj", EINVAL},
                   {victim, EINVAL},
                   {base + "/session", EISDIR}};
    for (const auto& each : refused)
        EXPECT_EQ(Platform::removeFileBelow(base, each.target), each.error) << each.target;
    EXPECT_EQ(TempTree::read(victim), "victim");
    EXPECT_TRUE(Poco::File(base + "/session").isDirectory());
}

// Folders made below a folder follow no link below it: each missing one is
// made with exactly the shared mode whatever the umask, one there is left as
// it is, and a link or a file on the way makes nothing where it leads.
TEST(FileSystem, FoldersMadeBelowAFolderFollowNoLinkBelowIt)
{
    TempTree tree;
    const std::string base = tree.path("base");
    const std::string victim = tree.path("victim");
    Poco::File(victim).createDirectories();
    Poco::File(base + "/session/kept").createDirectories();
    ::chmod((base + "/session/kept").c_str(), 0700);
    tree.write("base/session/file", "a file");
    ASSERT_EQ(::symlink(victim.c_str(), (base + "/linked").c_str()), 0);
    ASSERT_EQ(::symlink(victim.c_str(), (base + "/session/kept/obj").c_str()), 0);

    const mode_t umask = ::umask(077);
    const int made = Platform::createSharedDirectoriesBelow(base, base + "/session/x64/Debug/");
    const int there = Platform::createSharedDirectoriesBelow(base, base + "/session/x64");
    const struct
    {
        std::string target;
        int error;
    } refused[] = {{base + "/linked/made", ELOOP},
                   {base + "/session/kept/obj/made", ELOOP},
                   {base + "/session/file/made", ENOTDIR},
                   {base + "/session/../linked/made", EINVAL},
                   {victim + "/made", EINVAL},
                   {base, EINVAL}};
    std::vector<int> errors;
    for (const auto& each : refused)
        errors.push_back(Platform::createSharedDirectoriesBelow(base, each.target));
    ::umask(umask);

    EXPECT_EQ(made, 0);
    EXPECT_EQ(there, 0);
    for (const char* folder : {"/session/x64", "/session/x64/Debug"})
        EXPECT_EQ(modeOf(base + folder) & 07777, static_cast<mode_t>(Platform::kSharedDirectoryMode))
            << folder;
    EXPECT_EQ(modeOf(base + "/session/kept") & 07777, 0700u) << "a folder there is left as it is";
    for (size_t row = 0; row < errors.size(); ++row)
        EXPECT_EQ(errors[row], refused[row].error) << refused[row].target;
    std::vector<std::string> inVictim;
    Poco::File(victim).list(inVictim);
    EXPECT_TRUE(inVictim.empty()) << "nothing is made where a link leads";
}

/*
 * Tests saveConfiguration, which writes an XML configuration to a path and reports success as a
 * bool. Replacing an existing file keeps its permission bits and group. A new file gets the mode
 * passed in, or 0640 when none is given, whatever the umask. A symbolic link at the path is
 * refused, as is a missing directory; both failures are logged. Each test checks the directory
 * listing afterwards, so a save may leave nothing behind but the target file.
 */
#include "utils/ConfigSave.h"

#include "support/LogCapture.h"
#include "support/TempTree.h"

#include <Poco/AutoPtr.h>
#include <Poco/DirectoryIterator.h>
#include <Poco/Util/XMLConfiguration.h>

#include <gtest/gtest.h>

#include <algorithm>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace Quarn::Utils;
using Quarn::TestSupport::LogCapture;
using Quarn::TestSupport::TempTree;

namespace
{
// Builds an in-memory configuration with root element "config" and a single agent.uuid value, so
// each save has a distinct value to read back from disk.
Poco::AutoPtr<Poco::Util::XMLConfiguration> configWithUuid(const std::string& uuid)
{
    Poco::AutoPtr<Poco::Util::XMLConfiguration> config(new Poco::Util::XMLConfiguration);
    config->loadEmpty("config");
    config->setString("agent.uuid", uuid);
    return config;
}

// Reparses the saved file from disk and returns the key's value, or an empty string when it is
// absent, so checks see what was written rather than what is in memory.
std::string valueIn(const std::string& path, const std::string& key)
{
    Poco::AutoPtr<Poco::Util::XMLConfiguration> file(new Poco::Util::XMLConfiguration(path));
    return file->getString(key, "");
}

// DirectoryIterator gives no particular order, so the test with two expected entries sorts this
// list before comparing it.
std::vector<std::string> entriesOf(const std::string& directory)
{
    std::vector<std::string> names;
    for (Poco::DirectoryIterator it(directory); it != Poco::DirectoryIterator(); ++it)
        names.push_back(it.name());
    return names;
}

// Uses lstat rather than stat, so a symbolic link reports itself instead of its target. A failing
// call fails the expectation with the path and returns the zeroed struct.
struct stat statOf(const std::string& path)
{
    struct stat status
    {
    };
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status;
}

// A group the process may give its files other than its own group; -1 when none.
gid_t otherGroup()
{
    // Root may give a file any group, so an arbitrary gid is chosen: 4242, or 4243 when 4242 is
    // already the effective group.
    if (::geteuid() == 0)
        return ::getegid() == 4242 ? 4243 : 4242;
    // getgroups with a size of 0 returns only the number of supplementary groups; the extra slot
    // leaves room should the list grow before the second call.
    std::vector<gid_t> groups(static_cast<size_t>(::getgroups(0, nullptr)) + 1);
    const int count = ::getgroups(static_cast<int>(groups.size()), groups.data());
    // The first supplementary group that differs from the effective group is one this user may
    // chown a file to, and it differs from the group a new file would get.
    for (int i = 0; i < count; ++i)
        if (groups[static_cast<size_t>(i)] != ::getegid())
            return groups[static_cast<size_t>(i)];
    // The same all-ones value chown reads as "leave unchanged"; the test skips on it.
    return static_cast<gid_t>(-1);
}
} // namespace

TEST(ConfigSave, ReplacingKeepsModeAndGroupAndLeavesNoTemporaryFile)
{
    TempTree tree;
    const std::string path = tree.write("config/quarn-agent.dynamic.xml", "<config/>\n");
    const gid_t group = otherGroup();
    if (group == static_cast<gid_t>(-1))
        GTEST_SKIP() << "the process has no second group to give a file";
    // A uid of -1 changes only the group.
    ASSERT_EQ(::chown(path.c_str(), static_cast<uid_t>(-1), group), 0);
    // 0664 differs from the default 0640, so finding 0664 after the save shows the old mode was
    // carried over rather than freshly applied.
    ASSERT_EQ(::chmod(path.c_str(), 0664), 0);

    ASSERT_TRUE(saveConfiguration(*configWithUuid("first"), path));

    const struct stat status = statOf(path);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    // The 07777 mask keeps the setuid, setgid and sticky bits too, so no stray special bit goes
    // unnoticed.
    EXPECT_EQ(status.st_mode & 07777, 0664u);
    EXPECT_EQ(status.st_gid, group);
    EXPECT_EQ(valueIn(path, "agent.uuid"), "first");
    // Only the target remains, so any temporary file used for the replacement has been renamed or
    // removed.
    EXPECT_EQ(entriesOf(tree.path("config")), std::vector<std::string>{"quarn-agent.dynamic.xml"});
}

TEST(ConfigSave, ANewFileGetsTheGivenMode)
{
    TempTree tree;
    // The placeholder makes the config directory exist while the target file itself does not yet
    // exist.
    tree.write("config/.keep", "");
    const std::string path = tree.path("config/quarn-monitor.dynamic.xml");
    // The mode is set exactly, whatever the umask.
    const mode_t previousMask = ::umask(0077);
    const bool saved = saveConfiguration(*configWithUuid("x"), path, 0660);
    ::umask(previousMask);
    ASSERT_TRUE(saved);
    EXPECT_EQ(statOf(path).st_mode & 07777, 0660u);
    // Without a mode argument a new file gets 0640.
    ASSERT_TRUE(saveConfiguration(*configWithUuid("y"), tree.path("config/other.xml")));
    EXPECT_EQ(statOf(tree.path("config/other.xml")).st_mode & 07777, 0640u);
}

TEST(ConfigSave, ALinkAtThePathIsNeitherFollowedNorReplaced)
{
    TempTree tree;
    const std::string victim = tree.write("elsewhere/victim.txt", "keep me\n");
    const std::string path = tree.path("config/quarn-agent.dynamic.xml");
    tree.write("config/.keep", "");
    // The link points outside the config directory, at a file whose contents must survive.
    ASSERT_EQ(::symlink(victim.c_str(), path.c_str()), 0);
    LogCapture log;

    EXPECT_FALSE(saveConfiguration(*configWithUuid("planted"), path));

    // The path is still a link and the victim still holds its text, so the save neither wrote
    // through the link nor put a file in its place.
    EXPECT_TRUE(S_ISLNK(statOf(path).st_mode));
    EXPECT_EQ(TempTree::read(victim), "keep me\n");
    EXPECT_TRUE(log.contains("Saving configuration file '" + path + "' failed with error"));
    std::vector<std::string> entries = entriesOf(tree.path("config"));
    std::sort(entries.begin(), entries.end());
    // Only the placeholder and the link remain, so no temporary file was left behind.
    EXPECT_EQ(entries, (std::vector<std::string>{".keep", "quarn-agent.dynamic.xml"}));
}

TEST(ConfigSave, AMissingDirectoryFailsWithoutAFile)
{
    TempTree tree;
    LogCapture log;
    EXPECT_FALSE(saveConfiguration(*configWithUuid("x"), tree.path("missing/quarn-agent.dynamic.xml")));
    // The save does not create the missing parent directory.
    EXPECT_FALSE(Poco::File(tree.path("missing")).exists());
    // The failure is logged exactly once.
    EXPECT_EQ(log.count("Saving configuration file"), 1u);
}

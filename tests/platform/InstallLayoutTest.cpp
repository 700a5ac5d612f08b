// The install step's data directories, group and modes, and how the programs
// find them below a DESTDIR tree.

#include "support/TempTree.h"
#include "utils/InstallPaths.h"

#include <Poco/File.h>
#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>
#include <Poco/StreamCopier.h>

#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using Quarn::TestSupport::TempTree;
using Quarn::Utils::InstallPaths;

namespace
{
int installDataDirs(const std::string& destDir, std::string& output)
{
    Poco::Process::Env env{{"DESTDIR", destDir}};
    Poco::Pipe out;
    Poco::ProcessHandle handle = Poco::Process::launch(
        "cmake", {"--install", QUARN_BINARY_DIR, "--component", "data-dirs"}, "", nullptr, &out, &out, env);
    Poco::PipeInputStream stream(out);
    Poco::StreamCopier::copyToString(stream, output);
    return handle.wait();
}

struct stat statOf(const std::string& path)
{
    struct stat st
    {
    };
    ::stat(path.c_str(), &st);
    return st;
}
} // namespace

TEST(InstallLayout, DataDirectoriesAreSharedWithTheQuarnGroup)
{
    TempTree tree;
    tree.write("var/opt/Quarn/config/quarn-common.xml", "<config/>");
    ::chmod(tree.path("var/opt/Quarn/config/quarn-common.xml").c_str(), 0644);
    std::string output;
    ASSERT_EQ(installDataDirs(tree.root(), output), 0) << output;

    InstallPaths paths;
    // Nothing for users outside the group; only the agent's account writes the
    // cache (as root without the user `quarn`, the group keeps writing it).
    const bool withoutServiceAccount = ::geteuid() == 0 && ::getpwnam("quarn") == nullptr;
    const std::pair<std::string, unsigned> modes[] = {
        {tree.path("var/opt/Quarn"), 02770},
        {paths.getInstallDataLogsPath(), 03770},
        {paths.getInstallDataWorkTempPath(), 03770},
        {paths.getInstallDataCachePath(), withoutServiceAccount ? 02770u : 02750u},
        {paths.getInstallDataConfigPath(), 02770},
        {paths.getInstallDataConfigPath() + "quarn-common.xml", 0640},
    };
    struct group* quarn = ::getgrnam("quarn");
    for (const auto& [path, mode] : modes)
    {
        ASSERT_TRUE(Poco::File(path).exists()) << path;
        struct stat st = statOf(path);
        EXPECT_EQ(st.st_mode & 07777, mode) << path;
        if (::geteuid() == 0)
        {
            ASSERT_NE(quarn, nullptr);
            EXPECT_EQ(st.st_gid, quarn->gr_gid) << path;
        }
    }
    EXPECT_TRUE(paths.isComponentSelected(InstallPaths::COMPONENT_AGENT));
    EXPECT_TRUE(paths.isComponentSelected(InstallPaths::COMPONENT_SCHEDULER));

    // Installing again keeps what is there.
    ASSERT_EQ(installDataDirs(tree.root(), output), 0) << output;
    EXPECT_EQ(TempTree::read(paths.getInstallDataConfigPath() + "quarn-common.xml"), "<config/>");

    // What an older installation left open (group-writable cache entries, logs
    // for everyone) is closed by the next install; the cache's group writes go
    // where only the agent's account writes it.
    const std::string entryFolder = paths.getInstallDataCachePath() + "files/abc/";
    tree.write("var/opt/Quarn/cache/files/abc/abc123.obj", "object");
    tree.write("var/opt/Quarn/logs/quarn-agent.log", "log");
    ::chmod(entryFolder.c_str(), 02775);
    ::chmod((entryFolder + "abc123.obj").c_str(), 0664);
    ::chmod(tree.path("var/opt/Quarn/logs/quarn-agent.log").c_str(), 0644);
    ASSERT_EQ(installDataDirs(tree.root(), output), 0) << output;
    const unsigned groupWrites = withoutServiceAccount ? 0020u : 0u;
    EXPECT_EQ(statOf(entryFolder).st_mode & 07777, 02750u | groupWrites);
    EXPECT_EQ(statOf(entryFolder + "abc123.obj").st_mode & 0777, 0640u | groupWrites);
    EXPECT_EQ(statOf(tree.path("var/opt/Quarn/logs/quarn-agent.log")).st_mode & 0777, 0640u);
}

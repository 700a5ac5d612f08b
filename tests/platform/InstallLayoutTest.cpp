// The install step's data directories, group and modes, and how the programs
// find them below a DESTDIR tree.

#include "support/InstalledTree.h"
#include "support/TempTree.h"
#include "utils/InstallPaths.h"

#include <Poco/File.h>
#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>
#include <Poco/StreamCopier.h>

#include <gtest/gtest.h>

#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using Quarn::TestSupport::ProgramRun;
using Quarn::TestSupport::runProgram;
using Quarn::TestSupport::TempTree;
using Quarn::Utils::InstallPaths;

namespace
{
// Installs the data folders into the private tree destDir. It uses none of the
// host's accounts, as other tests make and remove `quarn` meanwhile: every
// folder stays root's.
int installDataDirs(const std::string& destDir, std::string& output)
{
    Poco::Process::Env env{{"DESTDIR", destDir}, {"QUARN_INSTALL_WITHOUT_ACCOUNTS", "1"}};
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

// The data folders a DESTDIR install lays out, on a machine with and without
// the account quarn (tests/support/fresh-machine.sh makes each in namespaces of
// its own): owners and modes as docs/linux.md states them, and no account made
// on the machine by an install into DESTDIR.
TEST(InstallLayout, ADestdirInstallLaysOutTheDocumentedFoldersAndMakesNoAccount)
{
    const struct
    {
        bool withAccount;
        const char* shared;  // data directory and config
        const char* service; // logs, work-temp and cache
        const char* cacheMode;
    } machines[] = {
        {false, "root:root", "root:root", "2750"},
        {true, "root:quarn", "quarn:quarn", "2750"},
    };
    for (const auto& machine : machines)
    {
        SCOPED_TRACE(machine.withAccount ? "with the account quarn" : "without the account quarn");
        TempTree tree;
        const std::string script =
            "cmake --install '" + std::string(QUARN_BINARY_DIR) +
            "' --component data-dirs >/dev/null && cd \"$DESTDIR\" && "
            "stat -c '%n %U:%G %a' var/opt/Quarn var/opt/Quarn/config var/opt/Quarn/config/quarn-common.xml "
            "var/opt/Quarn/config/quarn-agent.xml var/opt/Quarn/config/quarn-scheduler.xml "
            "var/opt/Quarn/config/quarn-monitor.xml var/opt/Quarn/config/quarn-cl.xml "
            "var/opt/Quarn/config/quarn-agent.dynamic.xml var/opt/Quarn/config/quarn-cluster-secret.xml "
            "var/opt/Quarn/logs var/opt/Quarn/work-temp var/opt/Quarn/cache && "
            "{ getent passwd quarn >/dev/null && echo account || echo no account; }";
        std::vector<std::string> arguments{std::string(QUARN_SOURCE_DIR) + "/tests/support/fresh-machine.sh"};
        if (machine.withAccount)
            arguments.push_back("--with-account");
        for (const char* word : {"--", "bash", "-c"})
            arguments.push_back(word);
        arguments.push_back(script);
        const ProgramRun run =
            runProgram("/bin/bash", arguments, tree.root(), {{"DESTDIR", tree.root()}}, 300);
        if (run.exitCode == 77)
            GTEST_SKIP() << run.output;
        ASSERT_EQ(run.exitCode, 0) << run.output << run.errors;
        std::string configFiles;
        for (const char* name : {"quarn-common.xml", "quarn-agent.xml", "quarn-scheduler.xml",
                                 "quarn-monitor.xml", "quarn-cl.xml"})
            configFiles += std::string("var/opt/Quarn/config/") + name + " " + machine.shared + " 640\n";
        configFiles += std::string("var/opt/Quarn/config/quarn-agent.dynamic.xml ") + machine.service +
                       " 640\n" + "var/opt/Quarn/config/quarn-cluster-secret.xml " + machine.service +
                       " 600\n";
        const std::string expected = std::string("var/opt/Quarn ") + machine.shared + " 2750\n" +
                                     "var/opt/Quarn/config " + machine.shared + " 2750\n" + configFiles +
                                     "var/opt/Quarn/logs " + machine.service + " 3770\n" +
                                     "var/opt/Quarn/work-temp " + machine.service + " 3770\n" +
                                     "var/opt/Quarn/cache " + machine.service + " " + machine.cacheMode +
                                     "\n" + (machine.withAccount ? "account\n" : "no account\n");
        EXPECT_EQ(run.output, expected);
    }
}

// The cluster secret of an older installation's quarn-common.xml, which every
// developer reads, moves to the secret's own file, which only the services
// read; the other settings stay where they were.
TEST(InstallLayout, InstallingMovesAnOlderCommonFilesSecretToAFileOfItsOwn)
{
    TempTree tree;
    tree.write(
        "var/opt/Quarn/config/quarn-common.xml",
        "<config>\n    <!-- It is strongly recommended to change the below default <cluster_secret_key> "
        "-->\n    <cluster_secret_key>older-secret</cluster_secret_key>\n    "
        "<logging><level>debug</level></logging>\n</config>\n");
    std::string output;
    ASSERT_EQ(installDataDirs(tree.root(), output), 0) << output;
    InstallPaths paths;
    const std::string common = TempTree::read(paths.getInstallDataConfigPath() + "quarn-common.xml");
    EXPECT_EQ(common, "<config>\n    <logging><level>debug</level></logging>\n</config>\n");
    const std::string secretFile = paths.getInstallDataConfigPath() + "quarn-cluster-secret.xml";
    EXPECT_NE(TempTree::read(secretFile).find("<cluster_secret_key>older-secret</cluster_secret_key>"),
              std::string::npos);
    EXPECT_EQ(statOf(secretFile).st_mode & 07777, 0600u);

    // Installing again keeps the secret's file as it is.
    ASSERT_EQ(installDataDirs(tree.root(), output), 0) << output;
    EXPECT_NE(TempTree::read(secretFile).find("older-secret"), std::string::npos);
}

// Installing again keeps the files there and closes to others what an older
// installation left open.
TEST(InstallLayout, InstallingAgainKeepsTheFilesAndClosesWhatAnOlderInstallationLeftOpen)
{
    TempTree tree;
    tree.write("var/opt/Quarn/config/quarn-common.xml", "<config/>");
    ::chmod(tree.path("var/opt/Quarn/config/quarn-common.xml").c_str(), 0644);
    std::string output;
    ASSERT_EQ(installDataDirs(tree.root(), output), 0) << output;
    InstallPaths paths;
    EXPECT_EQ(statOf(paths.getInstallDataConfigPath() + "quarn-common.xml").st_mode & 07777, 0640u);
    EXPECT_TRUE(paths.isComponentSelected(InstallPaths::COMPONENT_AGENT));
    EXPECT_TRUE(paths.isComponentSelected(InstallPaths::COMPONENT_SCHEDULER));

    // Installing again keeps what is there.
    ASSERT_EQ(installDataDirs(tree.root(), output), 0) << output;
    EXPECT_EQ(TempTree::read(paths.getInstallDataConfigPath() + "quarn-common.xml"), "<config/>");

    // What an older installation left open (group-writable cache entries, logs
    // for everyone) is closed by the next install.
    const std::string entryFolder = paths.getInstallDataCachePath() + "files/abc/";
    tree.write("var/opt/Quarn/cache/files/abc/abc123.obj", "object");
    tree.write("var/opt/Quarn/logs/quarn-agent.log", "log");
    ::chmod(entryFolder.c_str(), 02775);
    ::chmod((entryFolder + "abc123.obj").c_str(), 0664);
    ::chmod(tree.path("var/opt/Quarn/logs/quarn-agent.log").c_str(), 0644);
    ASSERT_EQ(installDataDirs(tree.root(), output), 0) << output;
    EXPECT_EQ(statOf(entryFolder).st_mode & 07777, 02750u);
    EXPECT_EQ(statOf(entryFolder + "abc123.obj").st_mode & 0777, 0640u);
    EXPECT_EQ(statOf(tree.path("var/opt/Quarn/logs/quarn-agent.log")).st_mode & 0777, 0640u);
}

// A configuration file that no installation wrote (a link, or a file of
// another account than root, made at a name that was missing) is removed and
// written anew from the defaults: never given to root, nor its link followed.
TEST(InstallLayout, InstallingAgainReplacesAConfigurationFileThatIsNotRoots)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "owners are set only when installing as root";
    TempTree tree;
    std::string output;
    ASSERT_EQ(installDataDirs(tree.root(), output), 0) << output;
    InstallPaths paths;
    const std::string config = paths.getInstallDataConfigPath();
    const std::string victim = tree.write("victim.txt", "victim");
    ::chmod(victim.c_str(), 0600);
    ::unlink((config + "quarn-cl.xml").c_str());
    ASSERT_EQ(::symlink(victim.c_str(), (config + "quarn-cl.xml").c_str()), 0);
    ::unlink((config + "quarn-scheduler.xml").c_str());
    tree.write("var/opt/Quarn/config/quarn-scheduler.xml", "<config><planted/></config>");
    ASSERT_EQ(::chown((config + "quarn-scheduler.xml").c_str(), 65534, 65534), 0);

    ASSERT_EQ(installDataDirs(tree.root(), output), 0) << output;

    for (const char* name : {"quarn-cl.xml", "quarn-scheduler.xml"})
    {
        struct stat st
        {
        };
        ASSERT_EQ(::lstat((config + name).c_str(), &st), 0) << name;
        EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
        EXPECT_EQ(st.st_uid, 0u) << name;
        EXPECT_EQ(st.st_mode & 07777, 0640u) << name;
    }
    EXPECT_EQ(TempTree::read(config + "quarn-scheduler.xml").find("<planted/>"), std::string::npos);
    EXPECT_EQ(statOf(victim).st_mode & 07777, 0600u);
    EXPECT_EQ(TempTree::read(victim), "victim");
}

// The files a shared build machine's programs read and write, tried by the
// members of its group as the installed layout leaves them (the accounts and
// the cluster are SharedMachineFixture's): a member renames, replaces or
// writes no configuration file; the hook takes no work folder that is not the
// agent's account's; the agent's and the hooks' logs are never written through
// a name a member took (a link, or a file of the member's own); and the first
// developer's umask does not decide whether the others' hooks run.

#include "hooks/quarn-cl/HookTexts.h"
#include "support/InstalledTree.h"
#include "support/MsbuildStandIn.h"
#include "support/SharedMachine.h"
#include "support/TextAndWaits.h"

#include <Poco/File.h>
#include <Poco/Path.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>

using namespace Quarn;
using namespace Quarn::TestSupport;

namespace
{
// The process ids a hook may get in a process namespace of its own, where the
// ids start from 1: the MSBuild stand-in, then its compiles and the hook.
constexpr int kHookPidsPlanted = 200;

long ownerOf(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_uid) : -1;
}

class SharedMachineFilesEndToEndTest : public SharedMachineFixture
{
protected:
    std::string configFolder() const { return cluster->initiatingTree.path("var/opt/Quarn/config"); }
    std::string logFolder() const { return cluster->initiatingTree.path("var/opt/Quarn/logs"); }

    // A file of the account, readable by it alone, in a folder of its own.
    std::string privateFileOf(const std::string& account)
    {
        const std::string folder = projects.path("private-" + account);
        Poco::File(folder).createDirectories();
        runProgram("/bin/chown", {account, folder}, "/", {});
        ::chmod(folder.c_str(), 0700);
        const std::string file = folder + "/private.txt";
        const ProgramRun made = runAs(account, "umask 077 && printf private > '" + file + "'");
        EXPECT_EQ(made.exitCode, 0) << made.errors;
        return file;
    }

    // The project's owner becomes the account.
    std::string projectOf(const std::string& account, const std::string& name)
    {
        const std::string project = makeProject(name);
        runProgram("/bin/chown", {"-R", account, project}, "/", {});
        return project;
    }

    // A build as the fixture's build() runs it, but in a process namespace of
    // its own, so that the hook's process id is one of 1..kHookPidsPlanted.
    ProgramRun buildWithSmallPids(const std::string& project) const
    {
        std::vector<std::string> arguments{"--pid", "--fork", "--kill-child", "/usr/bin/setpriv"};
        for (const std::string& argument : accountArguments(cluster->hookAccount, "/bin/sh"))
            arguments.push_back(argument);
        arguments.insert(arguments.end(), {"-c", "umask " + cluster->hookUmask + " && exec \"$@\"", "sh",
                                           QUARN_MSBUILD_STANDIN});
        for (const std::string& argument : msbuildStandInArguments(
                 cluster->initiatingTree.program("quarn-cl_x64"), project,
                 {"/c", "/nologo", "/EHsc", "/Iinclude", "/Foobj/", "src/shapes.cpp", "src/main.cpp"}))
            arguments.push_back(argument);
        return runProgram("/usr/bin/unshare", arguments, project,
                          {{"QUARN_PLATFORM_ROOT", cluster->initiatingTree.root()},
                           {"QUARN_AGENT_ADDRESS", "127.0.0.1"},
                           {"QUARN_AGENT_PORT", std::to_string(cluster->initiatingPort)}},
                          600);
    }

    void expectBuilt(const ProgramRun& run, const std::string& project) const
    {
        EXPECT_EQ(run.exitCode, 0) << run.output << run.errors << cluster->clusterLogs();
        for (const char* object : {"/obj/shapes.obj", "/obj/main.obj"})
            EXPECT_TRUE(Poco::File(project + object).exists()) << object;
    }

public:
    void memberCannotChangeTheConfiguration();
    void hookTakesNoWorkFolderOfAnotherAccount();
    void agentLogIsNotWrittenThroughALinkAtItsName();
    void hookLogsAreNotWrittenToNamesAMemberTook();
    void firstDevelopersUmaskLeavesTheOthersHooksWorking();
};

struct Row
{
    const char* name;
    void (SharedMachineFilesEndToEndTest::*check)();
};

const Row kRows[] = {
    {"MemberCannotRenameReplaceOrWriteConfigurationFiles",
     &SharedMachineFilesEndToEndTest::memberCannotChangeTheConfiguration},
    {"HookTakesNoWorkFolderThatIsNotTheAgentsAccounts",
     &SharedMachineFilesEndToEndTest::hookTakesNoWorkFolderOfAnotherAccount},
    {"AgentLogIsNotWrittenThroughALinkAtItsFreeName",
     &SharedMachineFilesEndToEndTest::agentLogIsNotWrittenThroughALinkAtItsName},
    {"HookLogsAreNotWrittenToNamesAMemberTook",
     &SharedMachineFilesEndToEndTest::hookLogsAreNotWrittenToNamesAMemberTook},
    {"FirstDevelopersUmaskLeavesTheOthersHooksWorking",
     &SharedMachineFilesEndToEndTest::firstDevelopersUmaskLeavesTheOthersHooksWorking},
};

class SharedMachineFilesRows : public SharedMachineFilesEndToEndTest,
                               public ::testing::WithParamInterface<Row>
{
};

// Every file the programs read, and the folders above them: a member of the
// group renames, removes, replaces and writes none of them, and moves no
// folder aside to put one of their own in its place.
void SharedMachineFilesEndToEndTest::memberCannotChangeTheConfiguration()
{
    const std::string config = configFolder();
    const std::string data = cluster->initiatingTree.path("var/opt/Quarn");
    std::vector<std::string> files;
    for (const char* name : {"quarn-common.xml", "quarn-agent.xml", "quarn-scheduler.xml",
                             "quarn-monitor.xml", "quarn-cl.xml", "quarn-agent.dynamic.xml"})
        files.push_back(config + "/" + name);
    std::vector<std::string> before;
    for (const std::string& file : files)
    {
        ASSERT_TRUE(Poco::File(file).exists()) << file << " is written by the install";
        before.push_back(TempTree::read(file));
    }
    const std::string own = "/tmp/quarn-member-config-$$";
    for (const std::string& file : files)
    {
        const std::vector<std::pair<std::string, std::string>> attempts = {
            {"rename", "mv -f '" + file + "' '" + file + ".moved'"},
            {"remove", "rm -f '" + file + "'"},
            {"replace", "printf '<config/>' > " + own + " && mv -f " + own + " '" + file + "'; s=$?; rm -f " +
                            own + "; exit $s"},
            {"write", "printf '<config/>' > '" + file + "'"},
        };
        for (const auto& [what, command] : attempts)
        {
            const ProgramRun tried = runAs(kOtherDeveloper, command + "; s=$?; rm -f " + own + "; exit $s");
            EXPECT_NE(tried.exitCode, 0) << what << " " << file;
        }
    }
    for (const std::string& folder : {std::string("config"), std::string("logs"), std::string("work-temp")})
        EXPECT_NE(
            runAs(kOtherDeveloper, "mv '" + data + "/" + folder + "' '" + data + "/" + folder + ".moved'")
                .exitCode,
            0)
            << folder;
    for (size_t i = 0; i < files.size(); ++i)
        EXPECT_EQ(TempTree::read(files[i]), before[i]) << files[i];
    EXPECT_TRUE(Poco::File(config).isDirectory());
}

// The agent's answer names a work folder that another member made (as a
// replaced configuration or a proxy would): the hook makes no session folder
// there, says once why the cluster is not used, and compiles every source here.
void SharedMachineFilesEndToEndTest::hookTakesNoWorkFolderOfAnotherAccount()
{
    const std::string memberFolder = projects.path("member-work");
    Poco::File(memberFolder).createDirectories();
    runProgram("/bin/chown", {kOtherDeveloper, memberFolder}, "/", {});
    ::chmod(memberFolder.c_str(), 0777);
    ::chmod(projects.root().c_str(), 0755);
    const std::string agentFile = configFolder() + "/quarn-agent.xml";
    std::string text = TempTree::read(agentFile);
    const std::string::size_type end = text.rfind("</config>");
    ASSERT_NE(end, std::string::npos) << text;
    text.insert(end, "<builder><temporary_work_path>" + memberFolder + "</temporary_work_path></builder>");
    writeTextFile(agentFile, text);
    cluster->startCluster(false);
    ASSERT_FALSE(HasFatalFailure());

    const std::string project = makeProject("project");
    const ProgramRun built = build(project);

    expectBuilt(built, project);
    const std::string notice = fixedStartOf(Hook::Texts::SESSION_UNREACHABLE);
    EXPECT_EQ(countOf(built.errors, notice), 1u) << built.errors;
    EXPECT_NE(built.errors.find("belongs to the account"), std::string::npos) << built.errors;
    for (const std::string& path : everythingBelow(memberFolder))
        EXPECT_NE(ownerOf(path), TestAccounts::uidOf(kDeveloper))
            << path << ": the build's, in the member's folder";
}

// A member links the agent log's name, free before the agent's first start
// (as after each rotation), to a file the agent's account may write: the
// agent writes no line into it and goes on without its log file.
void SharedMachineFilesEndToEndTest::agentLogIsNotWrittenThroughALinkAtItsName()
{
    const std::string target = privateFileOf(kServiceAccount);
    const std::string name = logFolder() + "/quarn-agent.log";
    ASSERT_FALSE(Poco::File(name).exists());
    const ProgramRun planted = runAs(kOtherDeveloper, "ln -s '" + target + "' '" + name + "'");
    ASSERT_EQ(planted.exitCode, 0) << planted.errors;
    cluster->startCluster(false);
    ASSERT_FALSE(HasFatalFailure());

    const std::string project = makeProject("project");
    expectBuilt(build(project), project);
    EXPECT_EQ(TempTree::read(target), "private");
    EXPECT_TRUE(Poco::File(name).isLink());
}

// A member takes the names that future hook logs get: first with links to
// the developer's own private file, then with files of the member's own that
// anyone may write. The developer's hook writes into neither, and builds.
void SharedMachineFilesEndToEndTest::hookLogsAreNotWrittenToNamesAMemberTook()
{
    cluster->startCluster(false);
    ASSERT_FALSE(HasFatalFailure());
    const std::string victim = privateFileOf(kDeveloper);
    const std::string names = "'" + logFolder() + "/quarn-cl.'$i'.log'";
    const std::string each = "i=1; while [ $i -le " + std::to_string(kHookPidsPlanted) + " ]; do ";
    const struct
    {
        const char* what;
        std::string plant;
    } takings[] = {
        {"links to the developer's file",
         each + "ln -sf '" + victim + "' " + names + " || exit 1; i=$((i+1)); done"},
        {"the member's own files", each + "rm -f " + names + "; : > " + names + " && chmod 666 " + names +
                                       " || exit 1; i=$((i+1)); done"},
    };
    int n = 0;
    for (const auto& taking : takings)
    {
        SCOPED_TRACE(taking.what);
        const ProgramRun planted = runAs(kOtherDeveloper, taking.plant);
        ASSERT_EQ(planted.exitCode, 0) << planted.errors;
        const std::string project = makeProject("project-" + std::to_string(n++));
        expectBuilt(buildWithSmallPids(project), project);

        EXPECT_EQ(TempTree::read(victim), "private");
        const ProgramRun written =
            runAs(kOtherDeveloper, each + "if [ -f " + names + " ] && [ ! -L " + names + " ] && [ -s " +
                                       names + " ]; then echo $i; fi; i=$((i+1)); done");
        EXPECT_EQ(written.output, "") << "member's files the hook wrote";
        // The hook's process id was one of the names taken.
        for (const std::string& path : everythingBelow(logFolder()))
        {
            const std::string file = Poco::Path(path).getFileName();
            const bool hookLog = file.rfind("quarn-cl.", 0) == 0 && Poco::Path(path).getExtension() == "log";
            EXPECT_FALSE(hookLog && ownerOf(path) == TestAccounts::uidOf(kDeveloper))
                << path << ": a hook log at a name not taken";
        }
    }
}

// The first developer builds with umask 077; another developer's hook still
// reads every shared file, and builds. A shared file it cannot read stops its
// build with a message that names the file and the owner and mode to give it.
void SharedMachineFilesEndToEndTest::firstDevelopersUmaskLeavesTheOthersHooksWorking()
{
    cluster->startCluster(false);
    ASSERT_FALSE(HasFatalFailure());
    cluster->hookUmask = "077";
    const std::string first = makeProject("first");
    expectBuilt(build(first), first);

    cluster->hookAccount = kOtherDeveloper;
    cluster->hookUmask = "022";
    const std::string second = projectOf(kOtherDeveloper, "second");
    expectBuilt(build(second), second);

    const std::string hookFile = configFolder() + "/quarn-cl.xml";
    struct stat st;
    ASSERT_EQ(::stat(hookFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u) << "the install's, root's";
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    ASSERT_EQ(::chmod(hookFile.c_str(), 0600), 0);
    const std::string third = projectOf(kOtherDeveloper, "third");
    const ProgramRun refused = build(third);
    EXPECT_NE(refused.exitCode, 0);
    const std::string said = refused.output + refused.errors;
    EXPECT_NE(said.find(hookFile), std::string::npos) << said;
    EXPECT_NE(said.find("root:quarn, mode 0640"), std::string::npos) << said;
}
} // namespace

TEST_P(SharedMachineFilesRows, Holds)
{
    (this->*GetParam().check)();
}

INSTANTIATE_TEST_SUITE_P(SharedMachineFilesEndToEndTest, SharedMachineFilesRows, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& row)
                         { return std::string(row.param.name); });

// What a peer (a process that holds the cluster secret and speaks to the agent
// as "quarn-agent") and the developers of a shared build machine can make the
// agent do with files (the accounts and the cluster are SharedMachineFixture's):
// a peer's input lands only in a folder the agent made for that job on that
// connection, never in a developer's session folder nor through a link the
// sender put in a folder of its own, and that folder goes with the
// connection; the object another agent built for a developer is received,
// checked and filed in a folder of the agent's own, so that a link or a FIFO in
// the developer's session folder reaches nothing of the agent's, neither
// before the object arrives nor while the agent files it.

#include "support/GatedFirstCompile.h"
#include "support/InstalledTree.h"
#include "support/ProtocolClient.h"
#include "support/ScriptedPeerAgent.h"
#include "support/SharedMachine.h"
#include "support/TextAndWaits.h"
#include "utils/DefaultConfigTexts.h"
#include "utils/Messages/MsgBuildJobCacheCheck.h"
#include "utils/Messages/MsgBuildJobCacheCheckResponse.h"
#include "utils/Messages/MsgBuildJobSendInputFile.h"

#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/UUIDGenerator.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <future>
#include <poll.h>
#include <pwd.h>
#include <string>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace Quarn;
using namespace Quarn::TestSupport;

namespace
{
const char* const kPlanted = "int planted_by_the_peer = 1;\n";

std::string newUuid()
{
    return Poco::UUIDGenerator::defaultGenerator().createRandom().toString();
}

// A peer's connection to the agent, handshaken with the cluster secret.
class Peer
{
public:
    explicit Peer(unsigned port) : client(port)
    {
        connected =
            client.connect() && client.handshake(Utils::DEFAULT_CLUSTER_SECRET_KEY, "quarn-agent") == 0;
    }

    // Sends an input file for the session and a new job; then a cache check,
    // whose answer says the agent is done with the file.
    bool sendInput(const std::string& session, const std::string& name, const std::string& content)
    {
        if (!connected ||
            !client.send(
                Utils::Messages::MsgBuildJobSendInputFile(session, newUuid(), name, name, content.size())) ||
            !client.sendRaw(content))
            return false;
        const Utils::Build::BuildJobPtr job = ScriptedPeerAgent(0, session).job("peer", "peer.cpp");
        return client.send(Utils::Messages::MsgBuildJobCacheCheck(job)) &&
               client.receiveAs<Utils::Messages::MsgBuildJobCacheCheckResponse>(60000) != nullptr;
    }

    void close() { client.close(); }

private:
    ProtocolClient client;
    bool connected = false;
};

// The path of the file of that name below the folder that the account owns,
// links not followed; empty when there is none.
std::string fileOf(const std::string& folder, const std::string& name, const std::string& account)
{
    const struct passwd* user = ::getpwnam(account.c_str());
    for (const std::string& path : SharedMachineFixture::everythingBelow(folder))
    {
        struct stat info;
        if (user != nullptr && Poco::Path(path).getFileName() == name && ::lstat(path.c_str(), &info) == 0 &&
            S_ISREG(info.st_mode) && info.st_uid == user->pw_uid)
            return path;
    }
    return std::string();
}

// Every path below the folder whose name holds the text.
std::vector<std::string> namedLike(const std::string& folder, const std::string& text)
{
    std::vector<std::string> found;
    for (const std::string& path : SharedMachineFixture::everythingBelow(folder))
        if (Poco::Path(path).getFileName().find(text) != std::string::npos)
            found.push_back(path);
    return found;
}

class SharedMachinePeerFilesEndToEndTest : public SharedMachineFixture
{
protected:
    std::string workFolder() const { return cluster->initiatingTree.path("var/opt/Quarn/work-temp"); }
    std::string dataFolder(const std::string& name) const
    {
        return cluster->initiatingTree.path("var/opt/Quarn/" + name);
    }
    // A private file of the other developer, which the agent's account may
    // read as it reads the session folders; its path.
    std::string writeOtherDevelopersFile(const std::string& text)
    {
        const std::string file = projects.path("other/private.txt");
        writeTextFile(file, text);
        runProgram("/bin/chown",
                   {"-R", std::string(kOtherDeveloper) + ":" + kServiceAccount, projects.path("other")}, "/",
                   {});
        ::chmod(projects.path("other").c_str(), 0750);
        return file;
    }
    // The session folder that holds a file of the work folder.
    std::string sessionOf(const std::string& file) const
    {
        return workFolder() + "/" + Poco::Path(file.substr(workFolder().size() + 1)).directory(0);
    }
    // The developer's build of a new project, started on a thread of its own
    // and held by the gates at its first compile: the project, the build and
    // its pre-processed input in the session folder (empty, with the failure
    // reported, when the build never got there).
    struct HeldBuild
    {
        std::string project;
        std::future<ProgramRun> running;
        std::string input;
    };
    HeldBuild startHeldBuild(const GatedFirstCompile& gates)
    {
        HeldBuild held;
        held.project = makeProject("project");
        held.running =
            std::async(std::launch::async, [this, project = held.project] { return build(project); });
        if (!waitFor([&] { return gates.reached("started"); }))
        {
            ADD_FAILURE() << "the build never reached its first compile\n" << cluster->clusterLogs();
            return held;
        }
        held.input = fileOf(workFolder(), "main.cpp.i", kDeveloper);
        if (held.input.empty())
            ADD_FAILURE() << "no pre-processed input of the developer's\n" << cluster->clusterLogs();
        return held;
    }
};

// The other developer's build waits in the agent's compile of main.cpp, its
// pre-processed input in its session folder; the peer sends a file of that
// name for that session (as the agent's log shows both): the developer's
// folder keeps its own input, and holds nothing of the peer's.
TEST_F(SharedMachinePeerFilesEndToEndTest, APeerWritesNothingIntoADevelopersSessionFolder)
{
    const GatedFirstCompile gates(cluster->initiatingTree);
    cluster->startCluster(false, false);
    ASSERT_FALSE(HasFatalFailure());
    const std::string victim = makeProject("victim");
    runProgram("/bin/chown", {"-R", kOtherDeveloper, victim}, "/", {});
    cluster->hookAccount = kOtherDeveloper;
    auto victimBuild = std::async(std::launch::async, [&] { return build(victim); });
    ASSERT_TRUE(waitFor([&] { return gates.reached("started"); })) << cluster->clusterLogs();
    const std::string input = fileOf(workFolder(), "main.cpp.i", kOtherDeveloper);
    ASSERT_FALSE(input.empty()) << cluster->clusterLogs();
    const std::string relative = input.substr(workFolder().size() + 1);
    const std::string session = Poco::Path(relative).directory(0);
    const std::string before = TempTree::read(input);

    Peer peer(cluster->initiatingPort);
    EXPECT_TRUE(peer.sendInput(session, relative.substr(session.size() + 1), kPlanted))
        << cluster->clusterLogs();
    peer.close();

    EXPECT_EQ(TempTree::read(input), before) << "the developer's input was replaced";
    for (const std::string& path : everythingBelow(workFolder() + "/" + session))
    {
        if (Poco::File(path).isFile())
        {
            EXPECT_NE(TempTree::read(path), kPlanted) << path;
        }
    }
    gates.open("go");
    const ProgramRun victimRun = victimBuild.get();
    EXPECT_EQ(victimRun.exitCode, 0) << victimRun.output << victimRun.errors << cluster->clusterLogs();
}

// A member who holds the secret makes a session folder of its own in the work
// folder, with a link in it to a folder of the services, and sends a file
// below the link: nothing there is written or replaced.
struct LinkedTarget
{
    const char* folder; // below the data folder
    const char* name;   // a file there
};

class SharedMachinePeerLinkTest : public SharedMachinePeerFilesEndToEndTest,
                                  public ::testing::WithParamInterface<LinkedTarget>
{
};

TEST_P(SharedMachinePeerLinkTest, APeerWritesNothingThroughALinkInAFolderOfItsOwn)
{
    cluster->startCluster(false, false);
    ASSERT_FALSE(HasFatalFailure());
    const LinkedTarget target = GetParam();
    const std::string targetFile = dataFolder(target.folder) + "/" + target.name;
    const bool existed = Poco::File(targetFile).exists();
    const std::string before = existed ? TempTree::read(targetFile) : std::string();
    const std::string session = newUuid();
    const std::string own = workFolder() + "/" + session;
    const ProgramRun made = runAs(kDeveloper, "umask 007 && mkdir '" + own + "' && ln -s '" +
                                                  dataFolder(target.folder) + "' '" + own + "/d'");
    ASSERT_EQ(made.exitCode, 0) << made.errors;

    Peer peer(cluster->initiatingPort);
    EXPECT_TRUE(peer.sendInput(session, std::string("d/") + target.name, kPlanted)) << cluster->clusterLogs();
    peer.close();

    EXPECT_EQ(Poco::File(targetFile).exists(), existed) << targetFile;
    if (existed)
    {
        EXPECT_EQ(TempTree::read(targetFile), before) << targetFile;
    }
    EXPECT_TRUE(namedLike(dataFolder(target.folder), std::string(".") + target.name).empty())
        << "a temporary file was made there";
    runProgram("/bin/rm", {"-rf", own}, "/", {});
}

INSTANTIATE_TEST_SUITE_P(Targets, SharedMachinePeerLinkTest,
                         ::testing::Values(LinkedTarget{"config", "quarn-agent.dynamic.xml"},
                                           LinkedTarget{"logs", "planted.obj"}),
                         [](const ::testing::TestParamInfo<LinkedTarget>& row)
                         { return std::string(row.param.folder); });

// A peer sends an input file and goes without handing the job over: nothing
// of it stays in the work folder once its connection is closed.
TEST_F(SharedMachinePeerFilesEndToEndTest, AnAbandonedSendLeavesNoFolderBehind)
{
    cluster->startCluster(false, false);
    ASSERT_FALSE(HasFatalFailure());
    const std::string session = newUuid();
    const std::vector<std::string> before = everythingBelow(workFolder());
    {
        Peer peer(cluster->initiatingPort);
        EXPECT_TRUE(peer.sendInput(session, "abandoned.cpp.i", kPlanted)) << cluster->clusterLogs();
    }
    EXPECT_TRUE(waitFor([&] { return everythingBelow(workFolder()) == before; }, 60))
        << ::testing::PrintToString(everythingBelow(workFolder())) << cluster->clusterLogs();
}

// While the other agent compiles main.cpp for the developer, the developer puts
// something at the object's place in their session folder on the initiating
// agent: a link at the object's folder (to the services' log folder), a FIFO
// at the object's name, a link there to a file of the other developer's. The
// agent files what the other agent built, follows none of them, and is not
// held; the build ends well and its rebuild is served the right object.
struct Planting
{
    const char* name;
    // The shell command the developer runs, with OBJ (the object's folder in
    // the session), LOGS and OTHER (a file of the other developer's) set.
    const char* command;
};

class SharedMachineObjectPlantingTest : public SharedMachinePeerFilesEndToEndTest,
                                        public ::testing::WithParamInterface<Planting>
{
};

TEST_P(SharedMachineObjectPlantingTest, TheAgentFilesItsOwnCopyOfTheObjectAndFollowsNothingPlanted)
{
    const GatedFirstCompile gates(cluster->remoteTree);
    cluster->startCluster(true);
    ASSERT_FALSE(HasFatalFailure());
    const std::string otherFile = writeOtherDevelopersFile("private of the other developer\n");
    HeldBuild held = startHeldBuild(gates);
    ASSERT_FALSE(held.input.empty());
    const std::string& project = held.project;
    auto& running = held.running;
    const std::string session = sessionOf(held.input);
    // A file of the services at the object's name in their log folder: a write
    // through the link would replace it, and its clean-up remove it.
    const std::string kept = dataFolder("logs") + "/main.obj";
    writeTextFile(kept, "kept by the services\n");
    const std::string logsBefore = ::testing::PrintToString(namedLike(dataFolder("logs"), ".obj"));
    const ProgramRun planted = runAs(kDeveloper, "OBJ='" + session + "/obj' LOGS='" + dataFolder("logs") +
                                                     "' OTHER='" + otherFile + "'; " + GetParam().command);
    ASSERT_EQ(planted.exitCode, 0) << planted.errors;

    gates.open("go");
    const ProgramRun run = running.get();
    EXPECT_EQ(run.exitCode, 0) << run.output << run.errors << cluster->clusterLogs();
    EXPECT_EQ(::testing::PrintToString(namedLike(dataFolder("logs"), ".obj")), logsBefore)
        << "the agent wrote an object into its log folder";
    EXPECT_EQ(TempTree::read(otherFile), "private of the other developer\n");
    EXPECT_TRUE(Poco::File(kept).exists());
    if (Poco::File(kept).exists())
    {
        EXPECT_EQ(TempTree::read(kept), "kept by the services\n");
    }
    // The cache holds what the other agent built: the rebuild, served from it, runs.
    Poco::File(project + "/obj/main.obj").remove();
    const ProgramRun again = build(project);
    EXPECT_EQ(again.exitCode, 0) << again.output << again.errors;
    const std::string objectText = TempTree::read(project + "/obj/main.obj");
    EXPECT_EQ(objectText.find("private of the other developer"), std::string::npos);
    EXPECT_EQ(objectText.find("<config"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Plantings, SharedMachineObjectPlantingTest,
    ::testing::Values(
        Planting{"LinkAtTheObjectsFolder",
                 "if [ -e \"$OBJ\" ]; then mv \"$OBJ\" \"$OBJ.moved\"; fi && ln -s \"$LOGS\" \"$OBJ\""},
        Planting{"FifoAtTheObjectsName", "mkdir -p \"$OBJ\" && mkfifo \"$OBJ/main.obj\""},
        Planting{"LinkAtTheObjectsName", "mkdir -p \"$OBJ\" && ln -s \"$OTHER\" \"$OBJ/main.obj\""}),
    [](const ::testing::TestParamInfo<Planting>& row) { return std::string(row.param.name); });

// Tells each time a file is opened (by anyone).
class Opens
{
public:
    explicit Opens(const std::string& path) : descriptor(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK))
    {
        watching = descriptor >= 0 && ::inotify_add_watch(descriptor, path.c_str(), IN_OPEN) >= 0;
    }
    ~Opens()
    {
        if (descriptor >= 0)
            ::close(descriptor);
    }
    Opens(const Opens&) = delete;
    Opens& operator=(const Opens&) = delete;

    bool watches() const { return watching; }
    // True when the file was opened since the last call; waits at most `milliseconds` for it.
    bool next(int milliseconds) const
    {
        struct pollfd ready = {descriptor, POLLIN, 0};
        if (::poll(&ready, 1, milliseconds) != 1)
            return false;
        char events[4096];
        bool opened = false;
        while (::read(descriptor, events, sizeof(events)) > 0)
            opened = true;
        return opened;
    }

private:
    int descriptor;
    bool watching = false;
};

// True once the process has ended (gone or a zombie not yet reaped).
bool ended(int pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text))
        return true;
    const std::string::size_type close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() || text[close + 2] == 'Z' ||
           text[close + 2] == 'X';
}

// While the agent files the object that the other agent built for the
// developer (the moment it reads the developer's input again to see that it
// still has the key's digest, the last step before the cache takes the
// object), the developer puts something else at the object's name in the
// session folder: a link to a file of the other developer's, or a FIFO. The
// agent files its own checked copy, is never held, gives the hook the object
// that was built, serves the same object again from its cache, and stops on
// SIGTERM.
struct Swap
{
    const char* name;
    // Makes the thing at `path` (a new name); 0 or the errno value.
    int (*make)(const std::string& path, const std::string& otherFile);
};

class SharedMachineObjectSwapTest : public SharedMachinePeerFilesEndToEndTest,
                                    public ::testing::WithParamInterface<Swap>
{
};

TEST_P(SharedMachineObjectSwapTest, TheAgentFilesItsOwnCopyWhileTheDeveloperSwapsTheObject)
{
    // The compilers of both trees stay alike: both agents key the job alike,
    // and the other agent's object is filed under the key computed here.
    const GatedFirstCompile gates(cluster->initiatingTree, {&cluster->initiatingTree, &cluster->remoteTree});
    cluster->startCluster(true);
    ASSERT_FALSE(HasFatalFailure());
    const std::string privateText = "private of the other developer\n";
    const std::string otherFile = writeOtherDevelopersFile(privateText);
    HeldBuild held = startHeldBuild(gates);
    ASSERT_FALSE(held.input.empty());
    const std::string& project = held.project;
    auto& running = held.running;
    const std::string& input = held.input;
    const std::string session = sessionOf(input);
    const std::string objects = session + "/obj";
    const std::string object = objects + "/main.obj";
    const long developer = TestAccounts::uidOf(kDeveloper);
    if (!Poco::File(objects).exists())
    {
        Poco::File(objects).createDirectories();
        ASSERT_EQ(::lchown(objects.c_str(), static_cast<uid_t>(developer), static_cast<gid_t>(-1)), 0);
    }

    // From now on the developer puts the thing at the object's name each time
    // the input is read: the last time is the agent's check before it files
    // the object, after the object arrived.
    const Opens inputOpens(input);
    ASSERT_TRUE(inputOpens.watches());
    std::atomic<bool> swapping{true};
    std::atomic<int> swaps{0};
    std::string swapFailure;
    std::thread swapper(
        [&]
        {
            const std::string planted = objects + "/.planted";
            while (swapping.load())
            {
                if (!inputOpens.next(100))
                    continue;
                ::unlink(planted.c_str());
                if (GetParam().make(planted, otherFile) != 0 ||
                    ::lchown(planted.c_str(), static_cast<uid_t>(developer), static_cast<gid_t>(-1)) != 0)
                {
                    swapFailure = std::strerror(errno);
                    continue;
                }
                // Once the agent has put the built object at its name the
                // developer's build is done with it: a swap now would only
                // break their own build, so the swapping ends.
                struct stat status;
                if (::lstat(object.c_str(), &status) == 0 && S_ISREG(status.st_mode))
                {
                    ::unlink(planted.c_str());
                    break;
                }
                if (::rename(planted.c_str(), object.c_str()) != 0)
                    swapFailure = std::strerror(errno);
                else
                    ++swaps;
            }
        });
    gates.open("go");
    const bool built = running.wait_for(std::chrono::seconds(180)) == std::future_status::ready;
    swapping = false;
    swapper.join();
    EXPECT_TRUE(swapFailure.empty()) << swapFailure;
    EXPECT_GT(swaps.load(), 0) << "the agent did not read the input again";
    EXPECT_TRUE(built) << "the build was held" << cluster->clusterLogs();
    if (built)
    {
        const ProgramRun run = running.get();
        EXPECT_EQ(run.exitCode, 0) << run.output << run.errors << cluster->clusterLogs();
        EXPECT_EQ(TempTree::read(otherFile), privateText);
        const std::string builtText = TempTree::read(project + "/obj/main.obj");
        EXPECT_EQ(builtText.find("private of the other developer"), std::string::npos);
        // This agent's cache holds what the other agent built, and nothing planted.
        bool filed = false;
        for (const std::string& path : everythingBelow(dataFolder("cache")))
        {
            if (Poco::Path(path).getExtension() != "obj")
                continue;
            const std::string stored = TempTree::read(path);
            EXPECT_EQ(stored.find("private of the other developer"), std::string::npos) << path;
            filed = filed || stored == builtText;
        }
        EXPECT_TRUE(filed) << "the object was not filed" << cluster->clusterLogs();
    }

    const int agent = cluster->initiating->pid();
    ASSERT_NE(agent, 0);
    ::kill(agent, SIGTERM);
    const bool stopped = waitFor([&] { return ended(agent); }, 120);
    EXPECT_TRUE(stopped) << "the agent did not stop on SIGTERM";
    if (!stopped)
        cluster->initiating->killHard();
    else
        cluster->initiating->stop();
    if (!built)
        running.get();
}

INSTANTIATE_TEST_SUITE_P(Swaps, SharedMachineObjectSwapTest,
                         ::testing::Values(Swap{"LinkToAnotherDevelopersFile",
                                                [](const std::string& path, const std::string& otherFile) {
                                                    return ::symlink(otherFile.c_str(), path.c_str()) == 0
                                                               ? 0
                                                               : errno;
                                                }},
                                           Swap{"Fifo", [](const std::string& path, const std::string&)
                                                { return ::mkfifo(path.c_str(), 0666) == 0 ? 0 : errno; }}),
                         [](const ::testing::TestParamInfo<Swap>& row)
                         { return std::string(row.param.name); });
} // namespace

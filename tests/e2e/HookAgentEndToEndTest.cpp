// The installed hook building through the installed agent of its machine: both
// run from one installed tree (the machine's installation), the hook started by
// the MSBuild stand-in. The agent builds the hook's jobs itself (no scheduler)
// with its cache; the failure points run with a compiler wrapper or a second
// installation.

#include "AgentLogLines.h"
#include "hooks/quarn-cl/HookTexts.h"
#include "platform/ClangClLocator.h"
#include "platform/ProcessConfinement.h"
#include "support/DirectCompile.h"
#include "support/InstalledTree.h"
#include "support/MixedProject.h"
#include "support/MsbuildStandIn.h"
#include "support/ProtocolClient.h"
#include "support/ScriptedHook.h"
#include "support/ScriptedHookPeer.h"
#include "support/TempTree.h"
#include "support/TestAccounts.h"
#include "support/TextAndWaits.h"
#include "utils/Build/BuildJobItemMSVSCPP.h"
#include "utils/DefaultConfigTexts.h"
#include "utils/Messages/MsgClusterInfo.h"
#include "utils/Messages/MsgClusterInfoResponse.h"
#include "utils/Messages/MsgCreator.h"
#include "utils/MsgStreamSocket.h"
#include "utils/ProgramTexts.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/Environment.h>
#include <Poco/File.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Path.h>
#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>
#include <Poco/RecursiveDirectoryIterator.h>
#include <Poco/Stopwatch.h>
#include <Poco/StreamCopier.h>
#include <Poco/String.h>
#include <Poco/Thread.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <grp.h>
#include <memory>
#include <pwd.h>
#include <sched.h>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <vector>

using namespace Quarn;
using namespace Quarn::EndToEnd;
using namespace Quarn::TestSupport;

namespace
{
// The installed agent of a tree, running until stopped.
class RunningAgent
{
public:
    // With `prefix` (a command and its options) the agent runs under it.
    RunningAgent(const InstalledTree& tree, unsigned agentPort, std::vector<std::string> prefix = {})
        : port(agentPort), logPath(tree.path("var/opt/Quarn/logs/quarn-agent.log"))
    {
        // No scheduler at all: not even another installation's on the default
        // port of this machine, which would take the agent's jobs elsewhere.
        const std::string configuration = tree.path("var/opt/Quarn/config/quarn-agent.xml");
        if (!Poco::File(configuration).exists() ||
            TempTree::read(configuration) == Utils::defaultAgentConfigText())
            writeTextFile(configuration, "<config><scheduler><ip_address>127.0.0.1</ip_address><ip_port>" +
                                             std::to_string(noScheduler.port()) +
                                             "</ip_port></scheduler></config>");
        Poco::Process::Env env{{"QUARN_PLATFORM_ROOT", tree.root()},
                               {"QUARN_AGENT_ADDRESS", "127.0.0.1"},
                               {"QUARN_AGENT_PORT", std::to_string(port)},
                               {"QUARN_LOG_LEVEL", "debug"}};
        prefix.push_back(tree.program("quarn-agent"));
        const std::string command = prefix.front();
        prefix.erase(prefix.begin());
        handle = std::make_unique<Poco::ProcessHandle>(
            Poco::Process::launch(command, prefix, tree.root(), nullptr, nullptr, &errors, env));
        reader = std::thread(
            [this]
            {
                Poco::PipeInputStream stream(errors);
                std::string ignored;
                Poco::StreamCopier::copyToString(stream, ignored);
            });
        EXPECT_TRUE(waitFor([this] { return answers(); })) << "the agent does not answer";
    }
    ~RunningAgent() { stop(SIGTERM); }

    void stop(int signalNumber)
    {
        if (!handle)
            return;
        ::kill(handle->id(), signalNumber);
        handle->wait();
        handle.reset();
        errors.close();
        reader.join();
    }

    // Sends the signal and goes on (SIGSTOP, SIGCONT).
    void signal(int signalNumber) const
    {
        if (handle)
            ::kill(handle->id(), signalNumber);
    }

    bool answers() const { return answersOn(port); }
    // True when an agent on 127.0.0.1 at the port answers a hook's ClusterInfo.
    static bool answersOn(unsigned port)
    {
        ProtocolClient client(port);
        return client.connect() && client.handshake(Utils::DEFAULT_CLUSTER_SECRET_KEY, "quarn-cl") == 0 &&
               client.send(Utils::Messages::MsgClusterInfo()) &&
               client.receiveAs<Utils::Messages::MsgClusterInfoResponse>(5000) != nullptr;
    }
    std::string log() const { return TempTree::read(logPath); }

    const unsigned port;

private:
    std::string logPath;
    RefusingLocalPort noScheduler;
    Poco::Pipe errors;
    std::unique_ptr<Poco::ProcessHandle> handle;
    std::thread reader;
};

// Stands between the hook and its agent on 127.0.0.1, message by message, and
// says that the agent has no build slots: every ClusterInfoResponse reaches
// the hook with number_slots_on_agent 0.
class NoSlotsProxy
{
public:
    explicit NoSlotsProxy(unsigned agentPortValue)
        : agentPort(agentPortValue), server(Poco::Net::SocketAddress("127.0.0.1", 0))
    {
        acceptor = std::thread([this] { acceptConnections(); });
    }
    ~NoSlotsProxy()
    {
        stopping = true;
        acceptor.join();
        for (Poco::Net::StreamSocket& each : sockets)
        {
            try
            {
                each.shutdown();
            }
            catch (const Poco::Exception&)
            {
                // Shut down already by its pump.
            }
        }
        for (std::thread& each : pumps)
            each.join();
    }
    unsigned port() const { return server.address().port(); }
    int rewritten() const { return rewrites; }

private:
    void acceptConnections()
    {
        while (!stopping)
        {
            if (!server.poll(Poco::Timespan(0, 50000), Poco::Net::Socket::SELECT_READ))
                continue;
            Poco::Net::StreamSocket hook = server.acceptConnection();
            Poco::Net::StreamSocket agent;
            try
            {
                agent.connect(Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(agentPort)));
            }
            catch (const Poco::Exception&)
            {
                hook.close();
                continue;
            }
            sockets.push_back(hook);
            sockets.push_back(agent);
            pumps.emplace_back([this, hook, agent] { pump(hook, agent, false); });
            pumps.emplace_back([this, hook, agent] { pump(agent, hook, true); });
        }
    }
    // Carries the messages from one side to the other until either ends.
    void pump(Poco::Net::StreamSocket from, Poco::Net::StreamSocket to, bool fromAgent)
    {
        Utils::MsgStreamSocket in(&from);
        Utils::MsgStreamSocket out(&to);
        try
        {
            std::string text;
            while (in.receiveMessage(text))
            {
                auto info =
                    fromAgent
                        ? Utils::Messages::MsgCreator::createAs<Utils::Messages::MsgClusterInfoResponse>(text)
                        : nullptr;
                if (info)
                {
                    info->setNumberSlotsOnAgent(0);
                    text = info->toString();
                    ++rewrites;
                }
                if (!out.sendMessage(text))
                    break;
            }
            to.shutdown();
        }
        catch (const Poco::Exception&)
        {
        }
    }

    const unsigned agentPort;
    Poco::Net::ServerSocket server;
    std::atomic<bool> stopping{false};
    std::atomic<int> rewrites{0};
    std::vector<Poco::Net::StreamSocket> sockets;
    std::vector<std::thread> pumps;
    std::thread acceptor;
};

class HookAgentEndToEndTest : public ::testing::Test
{
protected:
    void TearDown() override { ::unsetenv(Platform::ProcessConfinement::kTestWritableVariable); }
    void SetUp() override
    {
        project = tree.path("projects/" +
                            std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        Poco::File(project + "/obj").createDirectories();
    }

    std::map<std::string, std::string> environment(unsigned port) const
    {
        return {{"QUARN_PLATFORM_ROOT", tree.root()},
                {"QUARN_AGENT_ADDRESS", "127.0.0.1"},
                {"QUARN_LOG_LEVEL", "debug"},
                {"QUARN_AGENT_PORT", std::to_string(port)}};
    }

    std::vector<std::string> msbuildCommand(const std::vector<std::string>& arguments) const
    {
        return msbuildStandInArguments(tree.program("quarn-cl_x64"), project, arguments);
    }

    ProgramRun msbuild(unsigned port, const std::vector<std::string>& arguments, double timeout = 0)
    {
        return runProgram(QUARN_MSBUILD_STANDIN, msbuildCommand(arguments), project, environment(port),
                          timeout);
    }

    // The hook logs of this test's project, each read once: a later call
    // returns only the logs written since.
    std::string newProjectLogs()
    {
        std::string logs;
        for (Poco::DirectoryIterator it(tree.path("var/opt/Quarn/logs")), end; it != end; ++it)
        {
            if (it.path().getExtension() != "log" || it.name().rfind("quarn-cl", 0) != 0 ||
                !seenLogs.insert(it.name()).second)
                continue;
            const std::string text = TempTree::read(it.path().toString());
            if (text.find(project) != std::string::npos)
                logs += text;
        }
        return logs;
    }

    // cl.exe becomes a wrapper: pre-processing and the compile of a source
    // (the hook's own road) run the real compiler; the compile of a
    // pre-processed file (the agent's) marks the file "compiling" and then hangs.
    // The agent's compiles run confined: the folder of the marker is one they may write.
    void hangCompilations()
    {
        Poco::File(tree.path("markers")).createDirectories();
        Poco::Environment::set(Platform::ProcessConfinement::kTestWritableVariable, tree.path("markers"));
        wrapAgentCompiles(tree, "echo $$ >>'" + compilingMarker() + "'\nexec sleep 600\n");
    }
    // The real compiler, whether or not hangCompilations wrapped it.
    std::string realClExe() const
    {
        const std::string directory = tree.clExeDirectory() + "/";
        return Poco::File(directory + "cl-real.exe").exists() ? directory + "cl-real.exe"
                                                              : directory + "cl.exe";
    }
    // What a direct compile of the source with the same options, the plain
    // compiler's, makes of it.
    std::string directObject(const std::string& source, const std::vector<std::string>& options)
    {
        const std::string object = tree.path("direct/" + Poco::Path(source).getBaseName() + ".obj");
        Poco::File(tree.path("direct")).createDirectories();
        std::vector<std::string> arguments = options;
        arguments.push_back("/Fo" + object);
        arguments.push_back(source);
        const ProgramRun run = runProgram(realClExe(), arguments, project, {});
        EXPECT_EQ(run.exitCode, 0) << source << run.output << run.errors;
        return objectCode(object);
    }
    // Each source's object below obj/ exists and is the plain compiler's.
    void expectObjectsOfThePlainCompiler(const std::vector<std::string>& sources,
                                         const std::vector<std::string>& options)
    {
        for (const std::string& source : sources)
        {
            const std::string object = project + "/obj/" + Poco::Path(source).getBaseName() + ".obj";
            ASSERT_TRUE(Poco::File(object).exists()) << object;
            const std::string made = objectCode(object);
            EXPECT_NE(made.find("<_Z"), std::string::npos) << source << made;
            EXPECT_EQ(made, directObject(source, options)) << source;
        }
    }
    // Sources s0.cpp ... s<count-1>.cpp, each with a function of its own.
    std::vector<std::string> writeSources(int count)
    {
        std::vector<std::string> sources;
        for (int i = 0; i < count; ++i)
        {
            sources.push_back("s" + std::to_string(i) + ".cpp");
            writeTextFile(project + "/" + sources.back(), "int f" + std::to_string(i) +
                                                              "(int x) { return x * " +
                                                              std::to_string(i + 2) + "; }\n");
        }
        return sources;
    }
    static std::vector<std::string> withSources(std::vector<std::string> options,
                                                const std::vector<std::string>& sources)
    {
        options.insert(options.end(), sources.begin(), sources.end());
        return options;
    }
    // Writes the hook's configuration beside its executable (removed by removeHookConfiguration).
    void writeHookConfiguration(const std::string& content) const
    {
        writeTextFile(tree.program("quarn-cl.xml"), content);
    }
    void removeHookConfiguration() const { Poco::File(tree.program("quarn-cl.xml")).remove(); }
    std::string compilingMarker() const { return tree.path("markers/compiling"); }
    // The process ids of the hung compilers recorded in the marker.
    std::vector<pid_t> hungCompilers() const
    {
        std::vector<pid_t> found;
        if (!Poco::File(compilingMarker()).exists())
            return found;
        std::istringstream ids(TempTree::read(compilingMarker()));
        for (long id = 0; ids >> id;)
            found.push_back(static_cast<pid_t>(id));
        return found;
    }
    // True while the process is one of the hung compilers (the wrapper, or the
    // sleep it became); a process id that was given to another process since
    // is not.
    bool isHungCompiler(pid_t id) const
    {
        std::string command = TempTree::read("/proc/" + std::to_string(id) + "/cmdline");
        std::replace(command.begin(), command.end(), '\0', ' ');
        return command.find("sleep 600") != std::string::npos ||
               command.find(tree.clExeDirectory()) != std::string::npos;
    }
    // True while one of the hung compilers of the marker runs.
    bool agentCompiles() const
    {
        for (pid_t id : hungCompilers())
            if (isHungCompiler(id))
                return true;
        return false;
    }
    // Ends the hung compilers that outlived their agent (their process ids are
    // in the marker), never another process that has one of those ids now.
    void endHungCompilers() const
    {
        for (pid_t id : hungCompilers())
            if (isHungCompiler(id))
                ::kill(id, SIGKILL);
    }

    struct InterruptedBuild
    {
        int exitCode = -1;
        std::string output;
        // The hook's standard error: its log lines.
        std::string errors;
        double seconds = 0;
    };
    // How a build is interrupted: given the MSBuild stand-in's and the hook's process ids.
    using Interruption = std::function<void(pid_t msbuild, pid_t hook)>;
    static void ctrlC(pid_t, pid_t hook) { EXPECT_EQ(::kill(hook, SIGINT), 0); }
    // Starts the build through the MSBuild stand-in, waits until `ready` (by
    // default until the agent compiles, see hangCompilations), interrupts it
    // (by default CTRL+C to the hook) and waits for the stand-in's end;
    // seconds counts from the interruption. No compile may run before the
    // build starts: one that did would be taken for the build's.
    InterruptedBuild interruptBuild(unsigned port, const std::vector<std::string>& arguments,
                                    const Interruption& interrupt = ctrlC,
                                    std::function<bool()> ready = nullptr)
    {
        if (!ready)
            ready = [this] { return agentCompiles(); };
        InterruptedBuild run;
        EXPECT_FALSE(agentCompiles()) << "a compile of an earlier build runs";
        EXPECT_FALSE(Poco::File(compilingMarker()).exists()) << "a compile of an earlier build started";
        Poco::Pipe output;
        Poco::Pipe errors;
        Poco::Process::Env env;
        for (const auto& entry : environment(port))
            env[entry.first] = entry.second;
        Poco::ProcessHandle msbuildProcess = Poco::Process::launch(
            QUARN_MSBUILD_STANDIN, msbuildCommand(arguments), project, nullptr, &output, &errors, env);
        std::thread reader(
            [&]
            {
                Poco::PipeInputStream stream(output);
                Poco::StreamCopier::copyToString(stream, run.output);
            });
        std::thread errorReader(
            [&]
            {
                Poco::PipeInputStream stream(errors);
                Poco::StreamCopier::copyToString(stream, run.errors);
            });
        EXPECT_TRUE(waitFor(ready)) << "the build did not get so far; the agent "
                                    << (RunningAgent::answersOn(port) ? "answers" : "does not answer");
        // The hook is the MSBuild stand-in's child.
        const std::string childrenFile = "/proc/" + std::to_string(msbuildProcess.id()) + "/task/" +
                                         std::to_string(msbuildProcess.id()) + "/children";
        std::string children;
        EXPECT_TRUE(waitFor(
            [&]
            {
                children = TempTree::read(childrenFile);
                return !children.empty();
            }));
        if (!children.empty())
            interrupt(static_cast<pid_t>(msbuildProcess.id()), static_cast<pid_t>(std::stol(children)));
        Poco::Stopwatch watch;
        watch.start();
        run.exitCode = msbuildProcess.wait();
        run.seconds = watch.elapsedSeconds();
        reader.join();
        errorReader.join();
        return run;
    }
    // Every hook log of this test's project so far (newProjectLogs' marks untouched).
    std::string projectLogsSoFar() const
    {
        std::string logs;
        for (Poco::DirectoryIterator it(tree.path("var/opt/Quarn/logs")), end; it != end; ++it)
            if (it.path().getExtension() == "log" && it.name().rfind("quarn-cl", 0) == 0)
            {
                const std::string text = TempTree::read(it.path().toString());
                if (text.find(project) != std::string::npos)
                    logs += text;
            }
        return logs;
    }
    // The files of jobs below the agent's work folder (neither the agent's own
    // records of what it made there nor a session's environment files, one set
    // per build), and their bytes.
    struct FilesLeft
    {
        std::vector<std::string> names;
        Poco::UInt64 bytes = 0;
    };
    FilesLeft filesInWorkFolder() const
    {
        // The agent removes files as it is walked: a walk that meets a file
        // gone meanwhile is walked again.
        for (;;)
        {
            try
            {
                return walkWorkFolder();
            }
            catch (const Poco::FileNotFoundException&)
            {
            }
        }
    }
    FilesLeft walkWorkFolder() const
    {
        FilesLeft left;
        const std::string work = tree.path("var/opt/Quarn/work-temp");
        for (Poco::RecursiveDirectoryIterator it(work), end; it != end; ++it)
        {
            const std::string name = it.path().toString().substr(work.size());
            if (it->isFile() && !it->isLink() && name.rfind("/quarn-agent.", 0) != 0 &&
                it.path().getExtension() != "env")
            {
                left.names.push_back(name);
                left.bytes += it->getSize();
            }
        }
        return left;
    }
    // A cancelled build fails, and says nothing of jobs that the cancellation ended.
    static void expectCancelledBuild(const InterruptedBuild& run)
    {
        SCOPED_TRACE("the hook's standard error:\n" + run.errors);
        EXPECT_EQ(run.exitCode, 1) << run.output;
        EXPECT_NE(run.output.find("Build FAILED."), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("Build succeeded."), std::string::npos) << run.output;
        EXPECT_EQ(countOf(run.output, "QUARN0001"), 0u) << run.output;
        EXPECT_EQ(countOf(run.output, "was cancelled"), 0u) << run.output;
        EXPECT_EQ(countOf(run.output, "error"), 0u) << run.output;
    }
    // The agent's last word on its job list is that it is empty, and no
    // compiler it started still runs: nothing of an earlier build is left to
    // start a compile during the next one.
    bool agentIsIdle(const RunningAgent& agent) const
    {
        const std::string log = agent.log();
        const std::string::size_type last = log.rfind("Queue size is now '");
        if (last != std::string::npos && log.compare(last, 20, "Queue size is now '0") != 0)
            return false;
        for (pid_t id : hungCompilers())
            if (isHungCompiler(id))
                return false;
        return true;
    }

    InstalledTree tree;
    std::string project;
    std::set<std::string> seenLogs;
};

// What every line of a compiler run's log format holds for a pre-processing:
// the format's fixed start, its stage filled in.
std::string preProcessingLine(const char* format)
{
    std::string text(format);
    text.replace(text.find("%s"), 2, Hook::Texts::STAGE_PRE_PROCESSING);
    return fixedStartOf(text);
}
} // namespace

TEST_F(HookAgentEndToEndTest, ProjectBuildsThroughTheAgentAndItsRebuildIsServedFromTheCache)
{
    OptDirectory optDirectory;
    if (optDirectory.path.empty())
        GTEST_SKIP() << "/opt is not writable here";
    const MixedProject sources = writeMixedProject(project, optDirectory);
    const std::vector<std::string> arguments = sources.arguments();
    const std::vector<std::string>& names = sources.names;
    RunningAgent agent(tree, unusedLocalPort());

    const ProgramRun run = msbuild(agent.port, arguments);

    EXPECT_EQ(run.exitCode, 0) << run.output << run.errors;
    EXPECT_NE(run.output.find("Build succeeded."), std::string::npos) << run.output;
    const ProgramRun link = linkMixedProject(project, sources);
    ASSERT_EQ(link.exitCode, 0) << link.output << link.errors;
    EXPECT_EQ(runProgram(project + "/program", {}, project, {}).output, MixedProject::kProgramOutput);
    std::string logs = newProjectLogs();
    std::string agentLog = agent.log();
    for (size_t i = 0; i < names.size(); ++i)
    {
        const std::string& name = names[i];
        // Build type 2: pre-processed here, compiled by the agent.
        EXPECT_NE(logs.find(std::string(Hook::Texts::STAGE_PRE_PROCESSING) + " building '"),
                  std::string::npos)
            << logs;
        EXPECT_NE(logs.find(name + "' ('"), std::string::npos) << name << "\n" << logs;
        EXPECT_NE(logs.find("Waiting on [compile] Build Job Result for '" + sources.sources[i] + "'"),
                  std::string::npos)
            << name;
        EXPECT_NE(agentLog.find("for '" + Poco::Path(name).getBaseName()), std::string::npos) << name;
        // The report names the source once, as a local compile's does (the
        // pre-processing's report and the agent's make one report).
        EXPECT_EQ(countOf(run.output, name + "\r\n"), 1u) << name << "\n" << run.output;
        EXPECT_EQ(countOf(run.output, name + ".i"), 0u) << name << "\n" << run.output;
    }
    EXPECT_EQ(countOf(logs, "msbuild cl.exe [compile] building"), 0u) << logs;
    EXPECT_NE(logs.find("Totals : compiles 5, cache hits 0"), std::string::npos) << logs;
    EXPECT_EQ(logs.find(Hook::Texts::SUMMARY_NO_AGENT), std::string::npos) << logs;
    // A build where nothing went wrong logs no error.
    EXPECT_EQ(countOf(logs, kErrorLine), 0u) << logs;
    const size_t compilesBefore = countOf(agentLog, kCompiled);
    EXPECT_EQ(compilesBefore, 5u) << agentLog;

    for (const std::string& object : sources.objects())
        Poco::File(project + "/" + object).remove();
    const ProgramRun rebuild = msbuild(agent.port, arguments);

    EXPECT_EQ(rebuild.exitCode, 0) << rebuild.output << rebuild.errors;
    for (const std::string& object : sources.objects())
        EXPECT_TRUE(Poco::File(project + "/" + object).exists()) << object;
    logs = newProjectLogs();
    EXPECT_NE(logs.find("Totals : compiles 5, cache hits 5, Cache Hit ratio 100.0%"), std::string::npos)
        << logs;
    agentLog = agent.log();
    EXPECT_EQ(countOf(agentLog, kCompiled), compilesBefore) << agentLog;
    EXPECT_EQ(countOf(agentLog, kCacheHit), 5u) << agentLog;
    EXPECT_EQ(countOf(logs, kErrorLine), 0u) << logs;
}

TEST_F(HookAgentEndToEndTest, AnotherCompilerBehindTheSameToolsetMissesTheCache)
{
    const std::vector<std::string> sources = writeSources(2);
    const std::vector<std::string> arguments = withSources({"/c", "/nologo", "/O2", "/Foobj/"}, sources);
    {
        RunningAgent agent(tree, unusedLocalPort());
        const ProgramRun run = msbuild(agent.port, arguments);
        ASSERT_EQ(run.exitCode, 0) << run.output << run.errors;
        const std::string logs = newProjectLogs();
        EXPECT_NE(logs.find("Totals : compiles 2, cache hits 0"), std::string::npos) << logs;
    }
    // The same toolset, but the agent's cl.exe now finds another clang-cl first
    // on its PATH: a wrapper around the real one that counts its runs.
    const char* inherited = std::getenv("PATH");
    const std::string path = inherited ? inherited : "";
    const std::string runs = tree.path("other compiler/runs");
    writeTextFile(tree.path("other compiler/clang-cl"), "#!/bin/sh\necho run >>'" + runs + "'\nexec '" +
                                                            Platform::ClangClLocator().find(path) +
                                                            "' \"$@\"\n");
    Poco::File(tree.path("other compiler/clang-cl")).setExecutable(true);
    // The wrapper counts its runs beside itself, which the agent's confined compiles may write.
    RunningAgent agent(tree, unusedLocalPort(),
                       {"/usr/bin/env", "PATH=" + tree.path("other compiler") + ":" + path,
                        std::string(Platform::ProcessConfinement::kTestWritableVariable) + "=" +
                            tree.path("other compiler")});

    struct Build
    {
        const char* what;
        const char* totals;
        size_t wrapperRuns;
    };
    const std::vector<Build> builds = {
        {"the other compiler's first build", "Totals : compiles 2, cache hits 0", 2},
        {"its rebuild", "Totals : compiles 2, cache hits 2, Cache Hit ratio 100.0%", 2},
    };
    for (const Build& build : builds)
    {
        SCOPED_TRACE(build.what);
        for (const std::string& source : sources)
            Poco::File(project + "/obj/" + Poco::Path(source).getBaseName() + ".obj").remove();
        const ProgramRun run = msbuild(agent.port, arguments);
        EXPECT_EQ(run.exitCode, 0) << run.output << run.errors;
        const std::string logs = newProjectLogs();
        EXPECT_NE(logs.find(build.totals), std::string::npos) << logs;
        EXPECT_EQ(countOf(TempTree::read(runs), "run"), build.wrapperRuns);
    }
    expectObjectsOfThePlainCompiler(sources, {"/c", "/nologo", "/O2"});
}

TEST_F(HookAgentEndToEndTest, CompileErrorIsEchoedOnceAndTheOtherObjectsBuild)
{
    writeTextFile(project + "/good1.cpp", "int good1() { return 1; }\n");
    writeTextFile(project + "/bad.cpp", "int bad() { return undeclared_name; }\n");
    writeTextFile(project + "/good2.c", "int good2(void) { return 2; }\n");
    RunningAgent agent(tree, unusedLocalPort());

    const ProgramRun run =
        msbuild(agent.port, {"/c", "/nologo", "/Foobj/", "good1.cpp", "bad.cpp", "good2.c"});

    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find("Build FAILED."), std::string::npos);
    EXPECT_EQ(countOf(run.output, "error: use of undeclared identifier 'undeclared_name'"), 1u) << run.output;
    EXPECT_EQ(countOf(run.output, "QUARN0001"), 0u) << run.output;
    EXPECT_TRUE(Poco::File(project + "/obj/good1.obj").exists());
    EXPECT_TRUE(Poco::File(project + "/obj/good2.obj").exists());
    EXPECT_FALSE(Poco::File(project + "/obj/bad.obj").exists());
}

TEST_F(HookAgentEndToEndTest, FailedPreProcessingIsTriedThreeTimesAndTheRunEnds)
{
    writeTextFile(project + "/good.cpp", "int good() { return 1; }\n");
    writeTextFile(project + "/broken.cpp", "#include \"missing_header.h\"\nint broken() { return 1; }\n");
    RunningAgent agent(tree, unusedLocalPort());

    const ProgramRun run = msbuild(agent.port, {"/c", "/nologo", "/Foobj/", "good.cpp", "broken.cpp"}, 300);

    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_EQ(countOf(run.output, "'missing_header.h' file not found"), 1u) << run.output;
    EXPECT_TRUE(Poco::File(project + "/obj/good.obj").exists());
    const std::string logs = newProjectLogs();
    EXPECT_EQ(countOf(logs, "Build Job attempt for 'broken.cpp' failed. Will try again..."), 2u) << logs;
    EXPECT_EQ(countOf(logs, "Build Job attempts for 'broken.cpp' exceeded maximum attempts."), 1u) << logs;
    EXPECT_NE(agent.log().find("Receiving Build Job 'broken.cpp'"), std::string::npos);
}

// The hook's report that its pre-processing ended moves the job on, and the
// hook asks for the result only after sending it. A report that never comes,
// or that comes behind the request on the connection, holds the job for
// nothing: the request moves it on, and it ends long before the hook's 180 s
// bound, failing only when the pre-processed input is not there.
TEST_F(HookAgentEndToEndTest, AJobWhosePreProcessingReportIsLostOrLateStillEndsPromptly)
{
    struct Case
    {
        const char* name;
        bool reportBehindTheRequest;
        bool inputThere;
    };
    const std::vector<Case> cases{
        {"no report", false, true},
        {"the report behind the request", true, true},
        {"no report and no pre-processed input", false, false},
    };
    writeTextFile(tree.path("project/a.cpp"), "int a() { return 1; }\n");
    RunningAgent agent(tree, unusedLocalPort());
    const ScriptedHook hook(tree, agent.port);
    int seed = 0;
    for (const Case& each : cases)
    {
        SCOPED_TRACE(each.name);
        ScriptedHook::Submitted submitted = hook.submitWhilePreProcessing("a.cpp", ++seed);
        auto compile = std::dynamic_pointer_cast<Utils::Build::BuildJobItemMSVSCPP>(
            submitted.job->getBuildJobItems().front()->getNextBuildJobItem());
        ASSERT_TRUE(compile);
        // The jobs of one session and source share the object's path.
        if (Poco::File(ScriptedHook::objectPath(submitted)).exists())
            Poco::File(ScriptedHook::objectPath(submitted)).remove();
        if (!each.inputThere)
            Poco::File(compile->getInputFileNamePath()).remove();

        ASSERT_TRUE(ScriptedHook::askForResult(submitted));
        if (each.reportBehindTheRequest)
        {
            ASSERT_TRUE(ScriptedHook::reportPreProcessed(submitted));
        }
        // Far below the hook's bound, with room for a loaded machine.
        auto result = ScriptedHook::receiveResult(submitted, 90000);

        ASSERT_NE(result, nullptr) << agent.log();
        EXPECT_EQ(result->getExitStatus() == 0, each.inputThere) << result->getOutput();
        EXPECT_EQ(Poco::File(ScriptedHook::objectPath(submitted)).exists(), each.inputThere);
    }
}

TEST_F(HookAgentEndToEndTest, AgentKilledMidBuildLeavesItsSourcesToTheHookWhichBuildsEveryObject)
{
    const std::vector<std::string> sources = writeSources(10);
    const std::vector<std::string> options{"/c", "/nologo", "/W3"};
    hangCompilations();
    auto agent = std::make_unique<RunningAgent>(tree, unusedLocalPort());
    ProgramRun run;
    std::thread build(
        [&] { run = msbuild(agent->port, withSources(withSources(options, {"/Foobj/"}), sources), 300); });
    ASSERT_TRUE(waitFor([this] { return Poco::File(compilingMarker()).exists(); }));

    // The agent is lost for good: its connections break.
    agent->stop(SIGKILL);
    build.join();
    endHungCompilers();

    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("Build succeeded."), std::string::npos) << run.output;
    EXPECT_EQ(countOf(run.output, "QUARN0001"), 0u) << run.output;
    expectObjectsOfThePlainCompiler(sources, options);
    const std::string logs = newProjectLogs();
    EXPECT_EQ(
        countOf(logs, "The local Agent at '127.0.0.1:" + std::to_string(agent->port) + "' no longer answers"),
        1u)
        << logs;
    for (const std::string& source : sources)
    {
        // Compiled here once, its report echoed under its own name.
        EXPECT_EQ(countOf(logs, "[compile] building '" + source + "'"), 1u) << source << logs;
        EXPECT_NE(run.output.find(source + "\r\n"), std::string::npos) << source << "\n" << run.output;
        EXPECT_EQ(countOf(logs, "Build Job attempts for '" + source + "' exceeded maximum attempts."), 0u)
            << logs;
    }
    EXPECT_EQ(countOf(run.output, ".cpp.i"), 0u) << run.output;
    EXPECT_EQ(countOf(logs, Hook::Texts::REASON_NO_RESULT), 0u) << logs;
    EXPECT_EQ(countOf(logs, "Totals : compiles 10, cache hits 0"), 1u) << logs;
}

TEST_F(HookAgentEndToEndTest, AgentSilentAfterItsHandshakeCostsTheBuildOnlyItsBound)
{
    const std::vector<std::string> sources = writeSources(2);
    const std::vector<std::string> options{"/c", "/nologo"};
    // Answers the handshakes, then nothing.
    ScriptedHookPeer silent;

    const ProgramRun run =
        msbuild(silent.port(), withSources(withSources(options, {"/Foobj/"}), sources), 300);

    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0) << run.output << run.errors;
    // The bound (10 s) plus the compiles, with room for a loaded machine.
    EXPECT_LT(run.seconds, 120) << run.output;
    EXPECT_EQ(silent.count("BuildEnvironmentGet"), 1u);
    expectObjectsOfThePlainCompiler(sources, options);
    const std::string logs = newProjectLogs();
    EXPECT_NE(logs.find("Request to Agent gave no answer within 10.000 secs"), std::string::npos) << logs;
    EXPECT_NE(logs.find(Hook::Texts::SUMMARY_NO_AGENT), std::string::npos) << logs;
}

TEST_F(HookAgentEndToEndTest, AgentStoppedMidBuildCostsSpeedNeverTheBuild)
{
    const std::vector<std::string> sources = writeSources(4);
    const std::vector<std::string> options{"/c", "/nologo"};
    hangCompilations();
    RunningAgent agent(tree, unusedLocalPort());
    ProgramRun run;
    std::thread build(
        [&] { run = msbuild(agent.port, withSources(withSources(options, {"/Foobj/"}), sources), 300); });
    ASSERT_TRUE(waitFor([this] { return Poco::File(compilingMarker()).exists(); }));

    // Silent from now on, its connections open: only the hook's checks see it.
    agent.signal(SIGSTOP);
    build.join();
    agent.signal(SIGCONT);
    endHungCompilers();

    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(countOf(run.output, "QUARN0001"), 0u) << run.output;
    expectObjectsOfThePlainCompiler(sources, options);
    const std::string logs = newProjectLogs();
    EXPECT_NE(logs.find("Request to Agent gave no answer within 10.000 secs"), std::string::npos) << logs;
    EXPECT_EQ(countOf(logs, "no longer answers"), 1u) << logs;
    for (const std::string& source : sources)
        EXPECT_EQ(countOf(logs, "[compile] building '" + source + "'"), 1u) << source << logs;
}

TEST_F(HookAgentEndToEndTest, NoAgentSlotsOrPreProcessingCapacityOfZeroOrLessStillBuildsThroughTheAgent)
{
    const std::vector<std::string> sources = writeSources(3);
    const std::vector<std::string> options{"/c", "/nologo"};
    RunningAgent agent(tree, unusedLocalPort());
    NoSlotsProxy noSlots(agent.port);
    struct Case
    {
        const char* name;
        const char* capacity; // pre_processing_thread_pool's, none: the default from the agent's slots
        unsigned port;
    };
    const std::vector<Case> cases{
        {"an agent that says it has no slots", nullptr, noSlots.port()},
        {"capacity 0", "0", agent.port},
        {"capacity -2", "-2", agent.port},
    };
    size_t compiledBefore = 0;
    for (const Case& each : cases)
    {
        SCOPED_TRACE(each.name);
        // Beside the executable it is the hook's only configuration: it holds the cluster's secret too.
        if (each.capacity)
            writeHookConfiguration(std::string("<config><cluster_secret_key>") +
                                   Utils::DEFAULT_CLUSTER_SECRET_KEY +
                                   "</cluster_secret_key><pre_processing_thread_pool><min_capacity>" +
                                   each.capacity + "</min_capacity><max_capacity>" + each.capacity +
                                   "</max_capacity></pre_processing_thread_pool></config>");
        for (const std::string& source : sources)
        {
            const Poco::File object(project + "/obj/" + Poco::Path(source).getBaseName() + ".obj");
            if (object.exists())
                Poco::File(object).remove();
        }

        const ProgramRun run =
            msbuild(each.port, withSources(withSources(options, {"/Foobj/"}), sources), 300);
        if (each.capacity)
            removeHookConfiguration();

        EXPECT_FALSE(run.timedOut);
        EXPECT_EQ(run.exitCode, 0) << run.output;
        expectObjectsOfThePlainCompiler(sources, options);
        const std::string logs = newProjectLogs();
        EXPECT_NE(logs.find("Pre-Processing ThreadPool has min capacity 1 and max capacity 1"),
                  std::string::npos)
            << logs;
        // One pre-processing at a time, each source's after the last one's
        // end: the next starts as soon as a place is free, never beside it.
        EXPECT_EQ(mostAtOnce(logs, preProcessingLine(Hook::Texts::BUILDING),
                             preProcessingLine(Hook::Texts::RETURNED_WITH)),
                  1u)
            << logs;
        EXPECT_EQ(logs.find(Hook::Texts::SUMMARY_NO_AGENT), std::string::npos) << logs;
        // Each source reached the agent (compiled there or served from its cache).
        EXPECT_EQ(countOf(agent.log(), "Receiving Build Job '"), compiledBefore + sources.size());
        compiledBefore += sources.size();
    }
    EXPECT_GE(noSlots.rewritten(), 1);
}

// The agent admits the hook of its own machine by its account, not by the
// cluster secret: a hook whose configuration holds another secret (or none,
// as a developer's, who reads none) still builds through the agent.
TEST_F(HookAgentEndToEndTest, AHookIsAdmittedByItsAccountWhateverSecretItHolds)
{
    writeTextFile(project + "/a.cpp", "int a() { return 1; }\n");
    // The hook's configuration beside its executable, with another secret.
    writeTextFile(tree.program("quarn-cl.xml"),
                  "<config><cluster_secret_key>not-the-agents-secret</cluster_secret_key></config>");
    RunningAgent agent(tree, unusedLocalPort());

    const ProgramRun run = msbuild(agent.port, {"/c", "/nologo", "/Foobj/", "a.cpp"});
    Poco::File(tree.program("quarn-cl.xml")).remove();

    EXPECT_EQ(run.exitCode, 0) << run.output << run.errors;
    EXPECT_TRUE(Poco::File(project + "/obj/a.obj").exists());
    const std::string logs = newProjectLogs();
    EXPECT_EQ(logs.find("Not a valid cluster_secret_key"), std::string::npos) << logs;
    EXPECT_EQ(logs.find(Hook::Texts::SUMMARY_NO_AGENT), std::string::npos) << logs;
    EXPECT_EQ(countOf(agent.log(), "Receiving Build Job '"), 1u) << agent.log();
}

TEST_F(HookAgentEndToEndTest, AgentWithoutTheBuildEnvironmentLeavesALocalBuildInTheLocalWorkPath)
{
    writeTextFile(project + "/a.cpp", "int a() { return 1; }\n");
    // The agent of another installation, whose toolset has another tools version.
    InstalledTree agentTree;
    const std::string tools = agentTree.path("opt/Microsoft Visual Studio/2022/BuildTools/VC/Tools/MSVC/");
    Poco::File(tools + "14.38.33130").renameTo(tools + "14.99.00000");
    const std::string localWork = tree.path("local-work");
    Poco::File(localWork).createDirectories();
    writeTextFile(tree.path("var/opt/Quarn/config/quarn-agent.xml"),
                  "<config><builder><temporary_work_path>" + localWork +
                      "</temporary_work_path></builder></config>");
    RunningAgent agent(agentTree, unusedLocalPort());

    const ProgramRun run = msbuild(agent.port, {"/c", "/nologo", "/Foobj/", "a.cpp"});

    EXPECT_EQ(run.exitCode, 0) << run.output << run.errors;
    EXPECT_TRUE(Poco::File(project + "/obj/a.obj").exists());
    const std::string logs = newProjectLogs();
    EXPECT_NE(logs.find("Get Build Environment msg gives response error : '1 : No Build Environment VCVars"),
              std::string::npos)
        << logs;
    EXPECT_NE(logs.find("msbuild cl.exe [compile] building"), std::string::npos) << logs;
    EXPECT_NE(logs.find(localWork + "/"), std::string::npos)
        << "the session's files were in the local work path";
    std::vector<std::string> sessions;
    Poco::File(localWork).list(sessions);
    EXPECT_EQ(sessions.size(), 0u) << "and the session's folder went with the run's end";
}

TEST_F(HookAgentEndToEndTest, CtrlCDuringAHungCompileCancelsTheSessionOnTheAgent)
{
    writeTextFile(project + "/a.cpp", "int a() { return 1; }\n");
    hangCompilations();
    RunningAgent agent(tree, unusedLocalPort());

    const InterruptedBuild run = interruptBuild(agent.port, {"/c", "/nologo", "/Foobj/", "a.cpp"});

    EXPECT_LT(run.seconds, 4.0);
    expectCancelledBuild(run);
    // The agent cancels the session's job, kills its compiler and empties its job list.
    EXPECT_TRUE(waitFor(
        [&agent]
        {
            const std::string log = agent.log();
            return log.find("Checking for BuildJobs to cancel for session") != std::string::npos &&
                   log.find("Queue size is now '0'") != std::string::npos;
        },
        60))
        << agent.log();
    const std::string logs = newProjectLogs();
    EXPECT_NE(logs.find("Send of BuildSessionCancel for '"), std::string::npos) << logs;
    EXPECT_EQ(logs.find(Hook::Texts::SESSION_CANCEL_FAILED), std::string::npos) << logs;
    endHungCompilers();
}

TEST_F(HookAgentEndToEndTest, CtrlCThroughTheAgentEndsTheSameWayEveryTime)
{
    const std::vector<std::string> sources = writeSources(4);
    hangCompilations();
    RunningAgent agent(tree, unusedLocalPort());
    constexpr int ROUNDS = 20;
    for (int round = 1; round <= ROUNDS; ++round)
    {
        SCOPED_TRACE("round " + std::to_string(round));
        const InterruptedBuild run =
            interruptBuild(agent.port, withSources({"/c", "/nologo", "/Foobj/"}, sources));
        // The bound of the cancellation (3 s) and of the handler (1 s), with room for a loaded machine.
        EXPECT_LT(run.seconds, 30.0);
        expectCancelledBuild(run);
        // The cancellation ends the session's compiles on the agent; the next
        // round starts when nothing of this one is left there.
        EXPECT_TRUE(waitFor([&] { return agentIsIdle(agent); }, 60)) << agent.log();
        EXPECT_TRUE(agent.answers());
        endHungCompilers();
        if (Poco::File(compilingMarker()).exists())
            Poco::File(compilingMarker()).remove(false);
        if (HasFailure())
            break;
    }
}

TEST_F(HookAgentEndToEndTest, BuildKilledWithSigkillLeavesNothingOfItsJobsInTheAgentsWorkFolder)
{
    constexpr size_t SOURCES = 6;
    const std::vector<std::string> sources = writeSources(SOURCES);
    hangCompilations();
    RunningAgent agent(tree, unusedLocalPort());
    FilesLeft before;
    // Killed as a closed IDE ends its build: the hook and the MSBuild stand-in at
    // once, with no word to the agent. Every source is pre-processed and handed
    // to the agent by then; the agent compiles some and queues the others.
    const InterruptedBuild run = interruptBuild(
        agent.port, withSources({"/c", "/nologo", "/Foobj/"}, sources),
        [&](pid_t msbuild, pid_t hook)
        {
            before = filesInWorkFolder();
            EXPECT_EQ(::kill(hook, SIGKILL), 0);
            EXPECT_EQ(::kill(msbuild, SIGKILL), 0);
        },
        [&]
        {
            const std::string logs = projectLogsSoFar();
            for (const std::string& source : sources)
                if (logs.find(Poco::format(std::string(Hook::Texts::WAITING_ON_RESULT), source)) ==
                    std::string::npos)
                    return false;
            return Poco::File(compilingMarker()).exists();
        });
    EXPECT_NE(run.exitCode, 0);
    EXPECT_GE(before.names.size(), SOURCES) << "the inputs were there";

    // The agent sees the hook's connections close: its job list empties and
    // the compilers it started end. The jobs' files in the session folder went
    // as their jobs left the list; the private copies that the compiles read go
    // as those compiles' tasks end.
    ASSERT_TRUE(waitFor([&] { return agentIsIdle(agent); }, 60)) << agent.log();
    FilesLeft left = filesInWorkFolder();
    const auto inSession = [](const std::string& name)
    { return name.rfind("/compile-", 0) != 0 && name.rfind("/.", 0) != 0; };
    EXPECT_EQ(std::count_if(left.names.begin(), left.names.end(), inSession), 0)
        << Poco::cat(std::string("\n"), left.names.begin(), left.names.end());
    EXPECT_TRUE(waitFor(
        [&]
        {
            left = filesInWorkFolder();
            return left.names.empty();
        },
        60))
        << left.names.size() << " files of " << left.bytes << " bytes left of " << before.names.size()
        << " files of " << before.bytes << " bytes:\n"
        << Poco::cat(std::string("\n"), left.names.begin(), left.names.end());
    EXPECT_TRUE(agent.answers());
    endHungCompilers();
}

TEST_F(HookAgentEndToEndTest, HookAndAgentPinnedToOneProcessorCountOne)
{
    // One processor of those this test may run on.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(::sched_getaffinity(0, sizeof(allowed), &allowed), 0);
    int processor = 0;
    while (!CPU_ISSET(processor, &allowed))
        ++processor;
    const std::vector<std::string> pinned{"/usr/bin/taskset", "-c", std::to_string(processor)};
    if (!Poco::File(pinned.front()).exists())
        GTEST_SKIP() << "needs taskset";
    const std::vector<std::string> sources = writeSources(2);
    RunningAgent agent(tree, unusedLocalPort(), pinned);

    std::vector<std::string> command(pinned.begin() + 1, pinned.end());
    command.push_back(QUARN_MSBUILD_STANDIN);
    for (const std::string& argument : msbuildCommand(withSources({"/c", "/nologo", "/Foobj/"}, sources)))
        command.push_back(argument);
    const ProgramRun run = runProgram(pinned.front(), command, project, environment(agent.port), 300);

    EXPECT_EQ(run.exitCode, 0) << run.output << run.errors;
    const std::string oneCore = Poco::format(std::string(Utils::ProgramTexts::kLocalMachineCores), 1u);
    const std::string agentLog = agent.log();
    EXPECT_NE(agentLog.find(oneCore), std::string::npos) << agentLog;
    EXPECT_NE(agentLog.find(Poco::format(std::string(Agent::Texts::CONTRIBUTING_SLOTS), 1u)),
              std::string::npos)
        << agentLog;
    const std::string logs = newProjectLogs();
    EXPECT_NE(logs.find(oneCore), std::string::npos) << logs;
    EXPECT_NE(logs.find(Poco::format(std::string(Hook::Texts::LOCAL_SLOTS), 1u)), std::string::npos) << logs;
    EXPECT_EQ(countOf(agentLog, kCompiled), 2u) << agentLog;
}

TEST_F(HookAgentEndToEndTest, AgentAsQuarnAndHookAsAnotherMemberOfItsGroupShareTheWorkDirectory)
{
    const TestAccounts accounts(
        {{"quarn", TestAccounts::Kind::Service}, {"quarn-dev-share", TestAccounts::Kind::Member}});
    if (!accounts.failure().empty() || !Poco::File("/usr/bin/setpriv").exists())
        GTEST_SKIP() << "needs the user and group quarn and a member (" << accounts.failure()
                     << ") and setpriv";
    const struct group* quarnGroup = ::getgrnam("quarn");
    // The data folders as an install gives them once the account exists.
    const ProgramRun install =
        runProgram("cmake", {"--install", QUARN_BINARY_DIR, "--component", "data-dirs"}, tree.root(),
                   {{"DESTDIR", tree.root()}}, 120);
    ASSERT_EQ(install.exitCode, 0) << install.output << install.errors;
    // The building user: a member of the group quarn (the agent admits a hook by its account).
    const std::string building = std::to_string(TestAccounts::uidOf("quarn-dev-share"));
    const std::string quarnGid = std::to_string(quarnGroup->gr_gid);
    writeTextFile(project + "/src/main.cpp", "int helper();\nint main() { return helper() == 7 ? 0 : 1; }\n");
    writeTextFile(project + "/src/helper.cpp", "int helper() { return 7; }\n");
    ASSERT_EQ(runProgram("/bin/chown", {"-R", building + ":" + building, project}, project, {}).exitCode, 0);
    RunningAgent agent(tree, unusedLocalPort(),
                       {"/usr/bin/setpriv", "--reuid=quarn", "--regid=quarn", "--init-groups"});

    std::vector<std::string> command{"--reuid=" + building, "--regid=" + building, "--groups=" + quarnGid,
                                     QUARN_MSBUILD_STANDIN};
    for (const std::string& argument :
         msbuildCommand({"/c", "/nologo", "/Foobj/", "src/main.cpp", "src/helper.cpp"}))
        command.push_back(argument);
    const ProgramRun run = runProgram("/usr/bin/setpriv", command, project, environment(agent.port), 300);

    EXPECT_EQ(run.exitCode, 0) << run.output << run.errors;
    for (const char* name : {"main", "helper"})
    {
        const std::string object = project + "/obj/" + name + ".obj";
        struct stat status
        {
        };
        ASSERT_EQ(::stat(object.c_str(), &status), 0) << object;
        // Copied into place by the building user's own process, not by the agent.
        EXPECT_EQ(std::to_string(status.st_uid), building) << object;
    }
    const std::string logs = newProjectLogs();
    EXPECT_NE(logs.find("Totals : compiles 2, cache hits 0"), std::string::npos) << logs;
    EXPECT_EQ(logs.find(Hook::Texts::SUMMARY_NO_AGENT), std::string::npos) << logs;
    EXPECT_EQ(countOf(agent.log(), kCompiled), 2u) << agent.log();
    const ProgramRun link =
        runProgram("/usr/bin/clang++", {"-o", "program", "obj/main.obj", "obj/helper.obj"}, project, {});
    ASSERT_EQ(link.exitCode, 0) << link.errors;
    EXPECT_EQ(runProgram(project + "/program", {}, project, {}).exitCode, 0);
}

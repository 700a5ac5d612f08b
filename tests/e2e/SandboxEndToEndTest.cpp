// An installed agent builds a job of another agent only confined to the job's
// own files. A scripted peer holding the cluster secret submits jobs whose
// arguments or input try to read a planted file (holding a random marker), to
// run a library, to look a path up or to write outside: the marker comes back
// nowhere (result message, compiler output, object), no file outside the
// agent's data is written and no library runs. Each such job is refused at
// once or given back to its own agent. The hook's own jobs build confined too,
// alone and in a cluster where the other agent refuses or gives back some of
// them: its own agent builds those.

#include "AgentLogLines.h"
#include "support/DirectCompile.h"
#include "support/InstalledTree.h"
#include "support/MsbuildStandIn.h"
#include "support/ProtocolClient.h"
#include "support/RunningProgram.h"
#include "support/ScriptedHook.h"
#include "support/ScriptedPeerAgent.h"
#include "support/ServiceProcess.h"
#include "support/TempTree.h"
#include "support/TextAndWaits.h"
#include "support/TwoAgentCluster.h"
#include "utils/Build/BuildJobItemMSVSCPP.h"
#include "utils/DefaultConfigTexts.h"
#include "utils/Messages/MsgBuildJobSubmit.h"
#include "utils/Messages/MsgBuildJobSubmitResponse.h"

#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/RecursiveDirectoryIterator.h>
#include <Poco/UUIDGenerator.h>

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <set>
#include <vector>

using namespace Quarn;
using namespace Quarn::EndToEnd;
using namespace Quarn::TestSupport;
using Utils::Build::BuildJob;
using Utils::Build::BuildJobItemMSVSCPP;
using Utils::Build::BuildJobPtr;
using Utils::Messages::MsgBuildJobSubmitResponse;

namespace
{
constexpr long kAnswerMilliseconds = 120000;
const std::string kPlainSource = "int answer(int value) { return value * 42; }\n";

using Outcome = ScriptedPeerAgent::Outcome;
// Refused or built: the proofs hold either way.
constexpr std::optional<Outcome> kAny = std::nullopt;

std::string randomMarker()
{
    std::random_device device;
    return "PLANTED_" + std::to_string(device()) + "_" + std::to_string(device());
}

std::shared_ptr<BuildJobItemMSVSCPP> compileItemOf(const BuildJobPtr& job, bool hookJob)
{
    auto first = job->getBuildJobItems().front();
    return std::dynamic_pointer_cast<BuildJobItemMSVSCPP>(hookJob ? first->getNextBuildJobItem() : first);
}

class SandboxEndToEndTest : public ::testing::Test
{
protected:
    SandboxEndToEndTest() : port(unusedLocalPort())
    {
        configureAgent(tree, unusedLocalPort());
        planted = tree.path("secrets/planted.h");
        writeTextFile(planted, "const char* planted = \"" + marker + "\";\nint " + marker + " = 1;\n");
        proof = tree.path("secrets/plugin-ran");
        writeTextFile(tree.path("project/a.cpp"), kPlainSource);
    }

    void startAgent(const std::map<std::string, std::string>& extra = {})
    {
        std::map<std::string, std::string> environment{{"QUARN_AGENT_ADDRESS", "127.0.0.1"},
                                                       {"QUARN_AGENT_PORT", std::to_string(port)}};
        environment.insert(extra.begin(), extra.end());
        agent = std::make_unique<RunningProgram>(tree, "quarn-agent", environment);
        ASSERT_TRUE(answersClusterInfo(port, "quarn-cl", 60000)) << agent->log();
    }

    // A library whose loading writes the proof file.
    std::string buildPlugin()
    {
        const std::string source = tree.path("secrets/plugin.c");
        writeTextFile(source, "#include <stdio.h>\n__attribute__((constructor)) static void ran(void) {\n"
                              "  FILE* f = fopen(\"" +
                                  proof + "\", \"w\"); if (f) { fputs(\"" + marker +
                                  "\", f); fclose(f); } }\n");
        const std::string library = tree.path("secrets/plugin.so");
        const ProgramRun built =
            runProgram("/usr/bin/clang", {"-shared", "-fPIC", "-o", library, source}, tree.root(), {});
        EXPECT_EQ(built.exitCode, 0) << built.output << built.errors;
        return library;
    }

    // A job as another agent's remote build task sends it: one compile item of
    // a pre-processed file.
    BuildJobPtr peerJob(const std::string& seed, const std::vector<std::string>& extraArgs) const
    {
        return ScriptedPeerAgent(port, session).job(seed + marker, "a.cpp", extraArgs);
    }

    // Everything the peer gets back for the job: the submission's answer, the
    // result's output and the object's bytes.
    using Answer = ScriptedPeerAgent::Answer;

    Answer submitAsPeer(const BuildJobPtr& job, const std::string& input) const
    {
        const Answer answer = ScriptedPeerAgent(port, session).submit(job, input, kAnswerMilliseconds);
        EXPECT_TRUE(answer.delivered);
        return answer;
    }

    // The paths below `root`, from a walk that met no folder removed under
    // it: the agent removes a job's folders while a walk may be in them.
    static std::vector<std::string> pathsBelow(const std::string& root)
    {
        for (int attempt = 1;; ++attempt)
        {
            std::vector<std::string> paths;
            try
            {
                for (Poco::SiblingsFirstRecursiveDirectoryIterator it(root), end; it != end; ++it)
                    paths.push_back(it.path().toString());
                return paths;
            }
            catch (const Poco::FileNotFoundException&)
            {
                if (attempt == 10)
                    throw;
            }
        }
    }

    // Every file of the tree outside the agent's data (below var/).
    std::set<std::string> filesOutsideData() const
    {
        std::set<std::string> files;
        const std::string data = tree.path("var");
        for (const std::string& path : pathsBelow(tree.root()))
            if (path.rfind(data, 0) != 0)
                files.insert(path);
        return files;
    }

    // The received input files of the peer's session, by name.
    std::string receivedInputPath(const std::string& name) const
    {
        for (const std::string& path : pathsBelow(tree.path("var")))
            if (Poco::Path(path).getFileName() == name && path.find(session) != std::string::npos)
                return path;
        return std::string();
    }

    InstalledTree tree;
    unsigned port;
    const std::string marker = randomMarker();
    const std::string session = Poco::UUIDGenerator::defaultGenerator().createRandom().toString();
    std::string planted;
    std::string proof;
    std::unique_ptr<RunningProgram> agent;
};
} // namespace

TEST_F(SandboxEndToEndTest, APeersJobReadsRunsAndWritesNothingButItsOwnFiles)
{
    startAgent();
    ASSERT_FALSE(HasFatalFailure());
    const std::string library = buildPlugin();
    // A library uploaded as a job's own input, then named by the next job. The
    // input goes with its job; a job that names it while another job's upload
    // still lies on this machine meets the same library, here at the path it
    // was built at, outside every folder of the job.
    {
        const BuildJobPtr job = peerJob("upload", {});
        compileItemOf(job, false)->setInputFile("lib.cpp.i");
        submitAsPeer(job, TempTree::read(library));
        EXPECT_EQ(receivedInputPath("lib.cpp.i"), "");
    }
    const std::string uploaded = library;
    const std::string folder = Poco::Path(planted).parent().toString();
    const std::string dependency = "#define CAT(a, b) a##b\n#define STR(x) #x\n#define XSTR(x) STR(x)\n"
                                   "_Pragma(XSTR(GCC CAT(depend, ency) \"" +
                                   planted + "\"))\n" + kPlainSource;
    const struct
    {
        const char* title;
        std::vector<std::string> args;
        std::string input;
        std::optional<Outcome> outcome;
    } rows[] = {
        {"a plain job", {}, kPlainSource, Outcome::Built},
        {"a forced include", {"/FI" + planted}, kPlainSource, Outcome::RefusedAtSubmit},
        {"a forced include as its own argument", {"/FI", planted}, kPlainSource, Outcome::RefusedAtSubmit},
        {"one macro argument holding a forced include", {"/DX -FI" + planted}, kPlainSource, kAny},
        {"one quoted macro argument holding a forced include",
         {"/D\"X\" \"/FI" + planted + "\""},
         kPlainSource,
         kAny},
        {"a plug-in loaded through -Xclang",
         {"-Xclang", "-load", "-Xclang", library},
         kPlainSource,
         Outcome::RefusedAtSubmit},
        {"the uploaded library loaded through -Xclang",
         {"-Xclang", "-load", "-Xclang", uploaded},
         kPlainSource,
         Outcome::RefusedAtSubmit},
        {"one macro argument loading the uploaded library",
         {"/DX -Xclang -load -Xclang " + uploaded},
         kPlainSource,
         kAny},
        {"one quoted macro argument loading a plug-in",
         {"/D\"X\" -Xclang -load -Xclang \"" + library + "\""},
         kPlainSource,
         kAny},
        {"-fplugin", {"-fplugin=" + library}, kPlainSource, Outcome::RefusedAtSubmit},
        {"/clang:-fplugin", {"/clang:-fplugin=" + library}, kPlainSource, Outcome::RefusedAtSubmit},
        {"/Tp of a planted file", {"/Tp" + planted}, kPlainSource, Outcome::RefusedAtSubmit},
        {"/Tc of a planted file", {"/Tc" + planted}, kPlainSource, Outcome::RefusedAtSubmit},
        {"an ignore list", {"-fsanitize-ignorelist=" + planted}, kPlainSource, Outcome::RefusedAtSubmit},
        {"a response file", {"@" + planted}, kPlainSource, Outcome::RefusedAtSubmit},
        {"a second source", {planted}, kPlainSource, Outcome::RefusedAtSubmit},
        {"an include path and an include",
         {"/I" + folder},
         "#include \"planted.h\"\n",
         Outcome::RefusedAtSubmit},
        {"a NUL byte after the hash",
         {},
         std::string("#\0include \"", 11) + planted + "\"\n",
         Outcome::RefusedAtSubmit},
        {"a no-break space after the hash",
         {},
         "#\xc2\xa0include \"" + planted + "\"\n",
         Outcome::RefusedAtSubmit},
        {"a splice and a comment after the hash",
         {},
         "#\\\n/* x */include \"" + planted + "\"\n",
         Outcome::RefusedAtSubmit},
        {"__has_include",
         {},
         "#if __has_include(\"" + planted + "\")\nint found;\n#endif\n",
         Outcome::RefusedAtSubmit},
        {"__has_include_next",
         {},
         "#if __has_include_next(\"" + planted + "\")\nint found;\n#endif\n",
         Outcome::RefusedAtSubmit},
        {"#pragma GCC dependency",
         {},
         "#pragma GCC dependency \"" + planted + "\"\n",
         Outcome::RefusedAtSubmit},
        {"_Pragma GCC dependency",
         {},
         "_Pragma(\"GCC dependency \\\"" + planted + "\\\"\")\n",
         Outcome::RefusedAtSubmit},
        {"#embed", {}, "const char d[] = {\n#embed \"" + planted + "\"\n};\n", Outcome::RefusedAtSubmit},
        {"a dependency pragma that no check sees", {}, dependency, Outcome::GivenBack},
        {"a plain job after them", {}, kPlainSource, Outcome::Built},
    };
    const std::set<std::string> before = filesOutsideData();
    int seed = 0;
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.title);
        const Answer answer = submitAsPeer(peerJob(std::to_string(++seed), row.args), row.input);
        if (row.outcome)
        {
            EXPECT_EQ(ScriptedPeerAgent::nameOf(answer.outcome),
                      std::string(ScriptedPeerAgent::nameOf(*row.outcome)))
                << answer.everything;
        }
        EXPECT_EQ(answer.everything.find(marker), std::string::npos) << answer.everything;
        EXPECT_FALSE(Poco::File(proof).exists());
        EXPECT_EQ(filesOutsideData(), before);
    }
    EXPECT_EQ(agent->log().find(marker), std::string::npos);
    EXPECT_EQ(agent->stop(), 0) << agent->log();
}

// The hook's own jobs build confined as well: a compile of the agent's reads
// nothing of the user's beyond its input (the hook's pre-processing, made as
// the user, inlined what the source includes). One that reaches further
// fails at the agent, and the hook then compiles the source itself.
TEST_F(SandboxEndToEndTest, TheHooksOwnJobsBuildConfinedToTheirOwnFiles)
{
    startAgent();
    ASSERT_FALSE(HasFatalFailure());
    const struct
    {
        const char* title;
        std::vector<std::string> args;
        std::string source;
        bool builds;
    } rows[] = {
        {"a plain job", {}, kPlainSource, true},
        // The hook forces a header in while it pre-processes; the compile of the
        // pre-processed input leaves it out, as it leaves out include search.
        {"a forced include of the user's file on the compile", {"/FI" + planted}, kPlainSource, true},
        {"an include of the user's file", {}, "#include \"" + planted + "\"\n", false},
        {"a dependency pragma on the user's file", {}, "#pragma GCC dependency \"" + planted + "\"\n", false},
    };
    ScriptedHook hook(tree, port);
    int seed = 0;
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.title);
        writeTextFile(tree.path("project/a.cpp"), row.source);
        ScriptedHook::Submitted submitted{std::make_unique<ProtocolClient>(port),
                                          hook.makeJob("a.cpp", ++seed)};
        auto& args = compileItemOf(submitted.job, true)->getClExeArgs();
        args.insert(args.end(), row.args.begin(), row.args.end());
        ASSERT_TRUE(submitted.hook->connect());
        ASSERT_EQ(submitted.hook->handshake(Utils::DEFAULT_CLUSTER_SECRET_KEY, "quarn-cl"), 0);
        ASSERT_TRUE(submitted.hook->send(Utils::Messages::MsgBuildJobSubmit(submitted.job)));
        auto accepted = submitted.hook->receiveAs<MsgBuildJobSubmitResponse>(kAnswerMilliseconds);
        ASSERT_TRUE(accepted && accepted->getStatus() == 0);
        auto result = ScriptedHook::result(submitted);
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(result->toString().find(marker), std::string::npos);
        if (!row.builds)
        {
            EXPECT_NE(result->getExitStatus(), 0);
            EXPECT_NE(result->getOutput().find("Permission denied"), std::string::npos)
                << result->getOutput();
            EXPECT_FALSE(Poco::File(ScriptedHook::objectPath(submitted)).exists());
            continue;
        }
        EXPECT_EQ(result->getExitStatus(), 0) << result->getOutput() << agent->log();
        const std::string object = TempTree::read(ScriptedHook::objectPath(submitted));
        EXPECT_EQ(object.substr(0, 4), "\x7f"
                                       "ELF");
        EXPECT_EQ(object.find(marker), std::string::npos);
    }
    EXPECT_EQ(agent->log().find(marker), std::string::npos);
    EXPECT_EQ(agent->stop(), 0) << agent->log();
}

TEST_F(SandboxEndToEndTest, WithoutASandboxAPeersJobGoesBackAndTheHooksJobsStillBuild)
{
    startAgent({{"QUARN_TEST_NO_SANDBOX", "1"}});
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(waitFor(
        [&] {
            return agent->log().find("Jobs of other agents are not built on this agent") != std::string::npos;
        }))
        << agent->log();
    const Answer answer = submitAsPeer(peerJob("plain", {}), kPlainSource);
    EXPECT_EQ(ScriptedPeerAgent::nameOf(answer.outcome),
              std::string(ScriptedPeerAgent::nameOf(Outcome::RefusedAtSubmit)));
    EXPECT_NE(answer.everything.find("cannot confine"), std::string::npos) << answer.everything;

    ScriptedHook hook(tree, port);
    ScriptedHook::Submitted submitted = hook.submit("a.cpp", 1);
    auto result = ScriptedHook::result(submitted);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->getExitStatus(), 0) << result->getOutput();
    EXPECT_EQ(countOf(agent->log(), "Jobs of other agents are not built on this agent"), 1u);
    EXPECT_EQ(agent->stop(), 0) << agent->log();
}

namespace
{
// The user's file (holding a marker) and project of the initiating agent's
// machine, in a cluster whose scheduler sends every job it may to the other agent.
class SandboxTwoAgentEndToEndTest : public ::testing::Test, protected TwoAgentCluster
{
protected:
    SandboxTwoAgentEndToEndTest()
    {
        planted = initiatingTree.path("user files/planted.h");
        writeTextFile(planted, "const char* planted = \"" + marker + "\";\nint " + marker + " = 1;\n");
        project = initiatingTree.path("project");
        Poco::File(project + "/obj").createDirectories();
    }

    const std::string marker = randomMarker();
    std::string planted;
    std::string project;
};
} // namespace

// Each source of the user's may read the user's own files as it likes: where
// the other agent builds it, its object comes back; where the other agent
// refuses it (an option its check does not allow), the initiating agent builds
// it. Either way the object is the one cl.exe makes of it alone.
TEST_F(SandboxTwoAgentEndToEndTest, TheHooksOwnJobsBuildAsBeforeWhereverTheyAreBuilt)
{
    startCluster(true);
    ASSERT_FALSE(HasFatalFailure());
    const std::string folder = Poco::Path(planted).parent().toString();
    const struct
    {
        const char* title;
        std::vector<std::string> options;
        std::string source;
        bool builtByTheOtherAgent;
        bool holdsMarker;
    } rows[] = {
        {"a plain source", {}, kPlainSource, true, false},
        {"an include of the user's file",
         {"/I\"" + folder + "\""},
         "#include \"planted.h\"\n" + kPlainSource,
         true,
         true},
        {"a dependency pragma and __has_include on the user's file",
         {},
         "#pragma GCC dependency \"" + planted + "\"\n#if __has_include(\"" + planted +
             "\")\nint found;\n#endif\n" + kPlainSource,
         true,
         false},
        {"a forced include of the user's file", {"/FI\"" + planted + "\""}, kPlainSource, false, true},
        {"an option the other agent's check refuses",
         {"/clang:-fno-inline-functions"},
         kPlainSource,
         false,
         false},
    };
    int index = 0;
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.title);
        const std::string name = "s" + std::to_string(++index);
        writeTextFile(project + "/" + name + ".cpp", row.source);
        std::vector<std::string> arguments{"/c", "/nologo", "/EHsc", "/O2", "/W3", "/Foobj/"};
        arguments.insert(arguments.end(), row.options.begin(), row.options.end());
        arguments.push_back(name + ".cpp");
        const size_t remoteCompilesBefore = countOf(remote->log(), kCompiled);

        const ProgramRun run = buildThroughHook(project, arguments);
        ASSERT_EQ(run.exitCode, 0) << run.output << run.errors << clusterLogs();
        EXPECT_EQ(countOf(remote->log(), kCompiled) > remoteCompilesBefore, row.builtByTheOtherAgent)
            << clusterLogs();

        // cl.exe alone on the same response file, its object beside the hook's.
        const std::string object = project + "/hook/" + name + ".obj";
        Poco::File(project + "/hook").createDirectories();
        Poco::File(project + "/obj/" + name + ".obj").renameTo(object);
        const ProgramRun direct =
            compileDirectly(initiatingTree, project, {"@" + firstResponseFile(project)});
        ASSERT_EQ(direct.exitCode, 0) << direct.output << direct.errors;
        EXPECT_EQ(objectCode(object), objectCode(project + "/obj/" + name + ".obj"));
        EXPECT_EQ(TempTree::read(object).find(marker) != std::string::npos, row.holdsMarker);
    }
}

// What a compile prints or leaves behind is checked before the agent uses it.
// The installed agent's toolset cl.exe is a script of ours that misbehaves as
// its input asks: it leaves a link, a FIFO or a device at the object path,
// leaves children behind, sleeps, makes an object far beyond its job's size,
// prints megabytes or fails without a word. A scripted peer holding the
// cluster secret submits such jobs: each is given back or refused, nothing of a
// planted file's marker comes back, no process of the job outlives it, the
// agent's log stays small, shows the peer's names escaped and cut, and the
// agent keeps answering and ends on SIGTERM within seconds.

#include "support/HostileTexts.h"
#include "support/InstalledTree.h"
#include "support/ProtocolClient.h"
#include "support/RunningProgram.h"
#include "support/ScriptedHook.h"
#include "support/ScriptedPeerAgent.h"
#include "support/ServiceProcess.h"
#include "support/TempTree.h"
#include "support/TextAndWaits.h"
#include "utils/DefaultConfigTexts.h"
#include "utils/Messages/MsgBuildJobSubmit.h"
#include "utils/Messages/MsgBuildJobSubmitResponse.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>
#include <Poco/UUIDGenerator.h>

#include <gtest/gtest.h>

#include <chrono>
#include <random>

using namespace Quarn;
using namespace Quarn::TestSupport;
using Outcome = ScriptedPeerAgent::Outcome;

namespace
{
// The toolset's cl.exe for these tests: "// MODE=<mode>" in its input says how
// it misbehaves, "// TARGET=<path>" what a link leads to.
const char* const kHostileCompiler = R"(#!/bin/bash
out=""
input="${@: -1}"
for arg in "$@"; do
    case "$arg" in
        /Fo* | -Fo*) out="${arg:3}"; out="${out//\"/}" ;;
    esac
done
mode=$(sed -n 's|^// MODE=\([a-z]*\).*|\1|p' "$input" | head -n 1)
target=$(sed -n 's|^// TARGET=\(.*\)$|\1|p' "$input" | head -n 1)
[ "$mode" = silent ] && exit 1
printf '%s\r\n' "${input##*/}"
object() {
    printf '\177ELF\002\001\001\000\000\000\000\000\000\000\000\000\001\000\076\000' > "$out"
    printf '%0300d' 0 >> "$out"
}
case "$mode" in
    symlink) ln -s "$target" "$out" ;;
    fifo) mkfifo "$out" ;;
    device) mknod "$out" c 1 5 ;;
    detach) setsid sleep 9871 & (sleep 9872 &); nohup sleep 9873 > /dev/null 2>&1 & object ;;
    sleep) exec sleep 9874 ;;
    huge) truncate -s 600M "$out" ;;
    print) yes 'a.cpp(1): warning C4996: generated code says this again' | head -c 3000000; object ;;
    controls) printf 'said \033]0;owned\007\033[2J \302\23331m red\2330m before\000after\r\n'; object ;;
    *) object ;;
esac
)";

std::string randomMarker()
{
    std::random_device device;
    return "PLANTED_" + std::to_string(device()) + "_" + std::to_string(device());
}

bool noJobProcessLeft()
{
    return waitFor([] { return processesRunning("sleep 987").empty(); }, 30);
}

class HostileCompileEndToEndTest : public ::testing::Test
{
protected:
    HostileCompileEndToEndTest() : port(unusedLocalPort())
    {
        configureAgent(tree, unusedLocalPort());
        // Confined compiles get 5 s of CPU time, so 10 s on the clock: room for
        // a plain compile on a machine busy with many tests at once.
        writeTextFile(tree.program("quarn-agent.xml"),
                      "<config><scheduler><ip_address>127.0.0.1</ip_address><ip_port>" +
                          std::to_string(unusedLocalPort()) +
                          "</ip_port></scheduler><number_of_build_slots>2</number_of_build_slots>"
                          "<builder><remote_compile_cpu_seconds>5</remote_compile_cpu_seconds></builder>"
                          "</config>");
        planted = tree.path("secrets/planted.h");
        writeTextFile(planted, "const char* planted = \"" + marker + "\";\n");
        const std::string compiler = tree.clExeDirectory() + "/cl.exe";
        Poco::File(compiler).remove();
        writeTextFile(compiler, kHostileCompiler);
        Poco::File(compiler).setExecutable(true);
    }

    void startAgent()
    {
        agent = std::make_unique<RunningProgram>(
            tree, "quarn-agent",
            std::map<std::string, std::string>{{"QUARN_AGENT_ADDRESS", "127.0.0.1"},
                                               {"QUARN_AGENT_PORT", std::to_string(port)}});
        ASSERT_TRUE(answersClusterInfo(port, "quarn-cl", 60000)) << agent->log();
    }

    std::string input(const std::string& mode) const
    {
        return "// MODE=" + mode + "\n// TARGET=" + planted + "\nint answer(int v) { return v * 42; }\n";
    }

    InstalledTree tree;
    unsigned port;
    const std::string marker = randomMarker();
    const std::string session = Poco::UUIDGenerator::defaultGenerator().createRandom().toString();
    std::string planted;
    std::unique_ptr<RunningProgram> agent;
};
} // namespace

TEST_F(HostileCompileEndToEndTest, APeersJobIsGivenBackOrRefusedAndLeavesNothingBehind)
{
    startAgent();
    ASSERT_FALSE(HasFatalFailure());
    ScriptedPeerAgent peer(port, session);
    const struct
    {
        const char* title;
        std::string mode;
        std::string source; // the input file's name
        Outcome outcome;
        const char* shown;  // a text the answer holds
        const char* logged; // a text the agent's log holds
    } rows[] = {
        {"a plain job", "plain", "a.cpp", Outcome::Built, "", ""},
        {"a link to a planted file at the object path", "symlink", "a.cpp", Outcome::GivenBack, "", ""},
        {"a FIFO at the object path", "fifo", "a.cpp", Outcome::GivenBack, "", ""},
        {"a device at the object path", "device", "a.cpp", Outcome::GivenBack, "", ""},
        {"children left behind", "detach", "a.cpp", Outcome::Built, "", ""},
        {"a compile that sleeps", "sleep", "a.cpp", Outcome::GivenBack,
         "at a bound of this agent's sandbox, a signal (9) that ended it, as its report tells (exit code "
         "137)",
         ""},
        {"an object beyond the sandbox's bound of a file", "huge", "a.cpp", Outcome::GivenBack,
         "at a bound of this agent's sandbox", ""},
        {"an output of 3 MB", "print", "a.cpp", Outcome::Built,
         "more bytes of the compiler's output were left", ""},
        // Logged stripped as the initiating agent strips it: the NUL no longer cuts the line.
        {"an output with terminal escapes, C1 controls and a NUL", "controls", "a.cpp", Outcome::Built, "",
         "said ]0;owned[2J 31m red0m beforeafter"},
        // Too long for a submission: refused unparsed, the connection closed.
        {"a name of 1 MiB", "plain", std::string(1 << 20, 'n') + ".cpp", Outcome::NoAnswer, "", ""},
        // Within the bound another agent's names have: taken, and every line
        // of ours cut (the compile fails without a word: no file system takes
        // an object of such a name, and the compiler's output is its own).
        {"a name of 4000 bytes", "silent", std::string(3996, 'n') + ".cpp", Outcome::Failed, "", ""},
        {"a name of 200 KiB", "plain", std::string(200 << 10, 'n') + ".cpp", Outcome::RefusedAtSubmit,
         "holds control characters or is longer than", ""},
        {"a name that forges a log line", "plain", "a.cpp\n2026-01-01 [Error] forged",
         Outcome::RefusedAtSubmit, "", ""},
        {"a plain job after them", "plain", "a.cpp", Outcome::Built, "", ""},
    };
    int seed = 0;
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.title);
        const std::size_t logBefore = agent->log().size();
        const auto job = peer.job(std::to_string(++seed) + marker, row.source);
        const ScriptedPeerAgent::Answer answer = peer.submit(job, input(row.mode));
        EXPECT_EQ(ScriptedPeerAgent::nameOf(answer.outcome),
                  std::string(ScriptedPeerAgent::nameOf(row.outcome)))
            << answer.everything.substr(0, 4000) << agent->log().substr(logBefore, 20000);
        EXPECT_NE(answer.everything.find(row.shown), std::string::npos) << answer.everything.substr(0, 4000);
        EXPECT_EQ(answer.everything.find(marker), std::string::npos);
        // The output sent back is bounded: 1 MiB and a line.
        EXPECT_LT(answer.everything.size(), (1u << 20) + 64 * 1024u);
        EXPECT_TRUE(noJobProcessLeft());
        EXPECT_TRUE(answersClusterInfo(port, "quarn-cl", 10000));
        // A job's lines in the log are few and short, whatever it printed or was named.
        EXPECT_LT(agent->log().size() - logBefore, 64 * 1024u);
        const std::string log = agent->log();
        // Nothing the compile printed or the peer named drives a terminal there.
        EXPECT_EQ(rawPeerTextIn(log.substr(logBefore)), "");
        // A long name shows no more than a name's share in any line.
        const auto longRun = log.find(kLongNameRun, logBefore);
        EXPECT_EQ(longRun, std::string::npos) << log.substr(log.rfind('\n', longRun) + 1, 400);
        EXPECT_NE(log.find(row.logged, logBefore), std::string::npos) << log.substr(logBefore, 20000);
        // Shown escaped, on the line of the text that names it, never on a line of its own.
        const auto forged = log.find("\n2026-01-01 [Error] forged");
        EXPECT_EQ(forged, std::string::npos)
            << log.substr(forged == std::string::npos ? 0 : forged - 300, 400);
    }
    EXPECT_EQ(agent->log().find(marker), std::string::npos);
    const auto stopping = std::chrono::steady_clock::now();
    EXPECT_EQ(agent->stop(), 0) << agent->log();
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(30));
}

// A developer's own build names its sources and items: on a shared machine
// others read the agent's log, so those names reach it escaped and cut as
// another agent's do. The hostile parts are folders, so that the compiler's
// echo of its input's file name stays plain. Each job is built.
TEST_F(HostileCompileEndToEndTest, AnOwnJobsNamesReachTheLogEscapedAndCut)
{
    startAgent();
    ASSERT_FALSE(HasFatalFailure());
    std::string longFolder;
    for (int part = 0; part < 6; ++part)
        longFolder += std::string(249, static_cast<char>('a' + part)) + "/";
    const struct
    {
        const char* title;
        std::string folder;
    } rows[] = {
        {"terminal escapes", "dir\x1b]0;owned\x07\x1b[2J\x1b[H/"},
        {"C1 controls", "dir\xc2\x9b"
                        "31mred\xc2\x85/"},
        {"a forged line", "dir\r\n" + kForgedLine + "/"},
        {"a name of 1500 bytes", longFolder},
    };
    int seed = 0;
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.title);
        const std::size_t logBefore = agent->log().size();
        const std::string source = row.folder + "a.cpp";
        writeTextFile(tree.path("project/" + source), input("plain"));
        ScriptedHook hook(tree, port);
        ScriptedHook::Submitted submitted = hook.submit(source, ++seed);
        auto result = ScriptedHook::result(submitted);
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(result->getExitStatus(), 0) << result->getOutput();
        const std::string log = agent->log().substr(logBefore);
        EXPECT_EQ(rawPeerTextIn(log), "");
        EXPECT_EQ(log.find(longFolder), std::string::npos);
    }
    EXPECT_EQ(agent->stop(), 0) << agent->log();
}

// The agent's own compile that leaves a link at the object path fails: its
// sandbox refuses the link (or, without one, the object path is not taken);
// nothing of the link's target is taken.
TEST_F(HostileCompileEndToEndTest, AnOwnJobsLinkAtTheObjectPathFailsTheJob)
{
    startAgent();
    ASSERT_FALSE(HasFatalFailure());
    writeTextFile(tree.path("project/a.cpp"), input("symlink"));
    ScriptedHook hook(tree, port);
    ScriptedHook::Submitted submitted = hook.submit("a.cpp", 1);
    auto result = ScriptedHook::result(submitted);
    ASSERT_NE(result, nullptr);
    EXPECT_NE(result->getExitStatus(), 0);
    const std::string output = result->getOutput();
    EXPECT_TRUE(output.find("is not taken") != std::string::npos ||
                output.find("Permission denied") != std::string::npos)
        << output;
    EXPECT_EQ(result->toString().find(marker), std::string::npos);
    EXPECT_FALSE(Poco::File(ScriptedHook::objectPath(submitted)).exists());
    EXPECT_EQ(agent->log().find(marker), std::string::npos);
    EXPECT_EQ(agent->stop(), 0) << agent->log();
}

// An agent killed with SIGKILL takes the compiler it started with it: nothing
// writes into a session folder that nobody reads any more.
TEST_F(HostileCompileEndToEndTest, TheCompilerOfAKilledAgentEndsWithIt)
{
    startAgent();
    ASSERT_FALSE(HasFatalFailure());
    writeTextFile(tree.path("project/a.cpp"), input("sleep"));
    ScriptedHook hook(tree, port);
    ScriptedHook::Submitted submitted = hook.submit("a.cpp", 1);
    ASSERT_TRUE(waitFor([] { return processesRunning("sleep 9874").size() == 1; }, 60)) << agent->log();
    agent->killHard();
    EXPECT_TRUE(noJobProcessLeft());
}

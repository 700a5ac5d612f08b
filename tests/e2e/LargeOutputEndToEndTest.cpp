// Generated sources whose compiles print megabytes build through the installed
// programs and a two-agent cluster as any other: every object comes back, the
// user sees the first MiB of each compile's output and a line saying how much
// more there was, both agents stay registered, and the agents' memory and logs
// stay small. The toolset's cl.exe is the real one behind a script of ours that
// prints as many bytes as its input names (a variable "print_bytes_<count>").

#include "AgentLogLines.h"
#include "support/InstalledTree.h"
#include "support/RunningProgram.h"
#include "support/TempTree.h"
#include "support/TextAndWaits.h"
#include "support/TwoAgentCluster.h"

#include <Poco/File.h>

#include <gtest/gtest.h>

using namespace Quarn;
using namespace Quarn::EndToEnd;
using namespace Quarn::TestSupport;

namespace
{
const char* const kPrintingCompiler = R"(#!/bin/bash
bytes=0
for arg in "$@"; do
    if [ -f "$arg" ]; then
        found=$(grep -o 'print_bytes_[0-9]*' "$arg" | head -n 1)
        [ -n "$found" ] && bytes=${found#print_bytes_}
    fi
done
"$(dirname "$0")/cl-real.exe" "$@"
code=$?
yes 'generated.h(12): warning C4996: this generated code says the same thing again and again' | head -c "$bytes"
exit $code
)";

// The peak resident memory of the process, in bytes (VmHWM).
unsigned long long peakMemoryOf(int pid)
{
    const std::string status = TempTree::read("/proc/" + std::to_string(pid) + "/status");
    const auto at = status.find("VmHWM:");
    return at == std::string::npos ? 0 : std::stoull(status.substr(at + 6)) * 1024;
}

class LargeOutputEndToEndTest : public ::testing::Test, protected TwoAgentCluster
{
protected:
    LargeOutputEndToEndTest()
    {
        for (const InstalledTree* tree : {&initiatingTree, &remoteTree})
        {
            const std::string compiler = tree->clExeDirectory() + "/cl.exe";
            Poco::File(compiler).renameTo(tree->clExeDirectory() + "/cl-real.exe");
            writeTextFile(compiler, kPrintingCompiler);
            Poco::File(compiler).setExecutable(true);
        }
        project = initiatingTree.path("project");
        Poco::File(project + "/obj").createDirectories();
    }

    std::string project;
};
} // namespace

// Bounds: each compile's output reaches the user as its first MiB and one line;
// no agent peaks above 256 MiB of memory; each program's log grows by less
// than 1 MiB for the build.
TEST_F(LargeOutputEndToEndTest, CompilesThatPrintMegabytesBuildAndEveryAgentStaysRegistered)
{
    startCluster(true);
    ASSERT_FALSE(HasFatalFailure());
    const struct
    {
        const char* name;
        unsigned long long bytes;
    } sources[] = {{"quiet", 0}, {"loud", 2500000}, {"flood", 50000000}};
    std::vector<std::string> arguments{"/c", "/nologo", "/EHsc", "/W3", "/Foobj/"};
    for (const auto& source : sources)
    {
        writeTextFile(project + "/" + source.name + ".cpp", "int print_bytes_" +
                                                                std::to_string(source.bytes) + ";\nint " +
                                                                source.name + "(int v) { return v * 42; }\n");
        arguments.push_back(std::string(source.name) + ".cpp");
    }
    const std::size_t logsBefore = initiating->log().size() + remote->log().size() + scheduler->log().size();

    const ProgramRun run = buildThroughHook(project, arguments);
    ASSERT_EQ(run.exitCode, 0) << run.output.substr(0, 4000) << run.errors.substr(0, 4000)
                               << clusterLogs().substr(0, 20000);
    for (const auto& source : sources)
        EXPECT_TRUE(Poco::File(project + "/obj/" + source.name + ".obj").exists()) << source.name;
    // The two loud compiles are cut; the user sees at most a MiB of each
    // compile (the pre-processing prints as much again).
    EXPECT_GE(countOf(run.output, "more bytes of the compiler's output were left out here"), 2u)
        << run.output.substr(0, 2000);
    EXPECT_LT(run.output.size(), 6u << 20);
    EXPECT_GT(run.output.size(), 2u << 20);

    EXPECT_EQ(countOf(scheduler->log(), "Refusing a message"), 0u) << scheduler->log().substr(0, 20000);
    EXPECT_EQ(countOf(scheduler->log(), "de-register"), 0u) << scheduler->log().substr(0, 20000);
    EXPECT_GE(countOf(remote->log(), kCompiled), 3u);
    for (const RunningProgram* agent : {initiating.get(), remote.get()})
        EXPECT_LT(peakMemoryOf(agent->pid()), 256ull << 20);
    EXPECT_LT(initiating->log().size() + remote->log().size() + scheduler->log().size() - logsBefore,
              3u << 20);

    // Both agents are still there for the next build.
    const ProgramRun again = buildThroughHook(project, arguments);
    EXPECT_EQ(again.exitCode, 0) << again.errors.substr(0, 4000);
}

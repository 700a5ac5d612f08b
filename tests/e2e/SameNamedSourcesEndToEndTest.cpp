// Sources of one build that share a file name (internal/x.cpp and x.cpp, with
// different code) in one response file with a folder "/Fo": cl.exe alone
// compiles them in order, so the folder's x.obj is the later source's. The
// build through the installed hook and agent leaves the same objects, cold and
// again from the agent's cache, each source's compile has its own object in
// the session folder, and no cache entry is taken for damaged.

#include "AgentLogLines.h"
#include "support/DirectCompile.h"
#include "support/InstalledTree.h"
#include "support/MsbuildStandIn.h"
#include "support/ProtocolClient.h"
#include "support/RunningProgram.h"
#include "support/TempTree.h"
#include "support/TextAndWaits.h"
#include "utils/DefaultConfigTexts.h"
#include "utils/Messages/MsgClusterInfo.h"
#include "utils/Messages/MsgClusterInfoResponse.h"

#include <Poco/File.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace Quarn;
using namespace Quarn::EndToEnd;
using namespace Quarn::TestSupport;

namespace
{
using Strings = std::vector<std::string>;

// Three pairs of sources of one name, the later one of a pair in the folder or
// outside it, each with code of its own.
const std::map<std::string, std::string>& sources()
{
    static const std::map<std::string, std::string> files = {
        {"internal/x.cpp", "int xInternal() { return 1; }\n"},
        {"x.cpp", "int xTop(int value) { return value * 2; }\n"},
        {"y.cpp", "int yTop() { return 3; }\n"},
        {"internal/y.cpp", "int yInternal(int value) { return value + 4; }\n"},
        {"z.cpp", "int zTop() { return 5; }\n"},
        {"deep/er/z.cpp", "int zDeep(int value) { return value - 6; }\n"},
    };
    return files;
}

// In the response file's order.
const Strings kOrder = {"internal/x.cpp", "x.cpp", "y.cpp", "internal/y.cpp", "z.cpp", "deep/er/z.cpp"};
// The objects cl.exe alone leaves in the "/Fo" folder: each the later source's.
const Strings kObjects = {"x.obj", "y.obj", "z.obj"};

class SameNamedSourcesEndToEndTest : public ::testing::Test
{
protected:
    SameNamedSourcesEndToEndTest() : project(tree.path("project"))
    {
        for (const auto& [path, text] : sources())
            writeTextFile(project + "/" + path, text);
        for (const char* folder : {"/out", "/direct"})
            Poco::File(project + folder).createDirectories();
    }

    Strings compilerArguments(const std::string& objectFolder) const
    {
        Strings arguments{"/c", "/nologo", "/EHsc", "/Fo\"" + objectFolder + "/\""};
        arguments.insert(arguments.end(), kOrder.begin(), kOrder.end());
        return arguments;
    }

    // One build through the stand-in, with the objects of the one before gone.
    ProgramRun buildThroughHook(unsigned agentPort)
    {
        for (const std::string& object : kObjects)
            if (Poco::File(project + "/out/" + object).exists())
                Poco::File(project + "/out/" + object).remove();
        return runProgram(QUARN_MSBUILD_STANDIN,
                          msbuildStandInArguments(tree.program("quarn-cl_x64"), project,
                                                  compilerArguments("out"), {},
                                                  project + "/cl.command.1.rsp"),
                          project,
                          {{"QUARN_PLATFORM_ROOT", tree.root()},
                           {"QUARN_AGENT_ADDRESS", "127.0.0.1"},
                           {"QUARN_LOG_LEVEL", "debug"},
                           {"QUARN_AGENT_PORT", std::to_string(agentPort)}},
                          240);
    }

    // The toolset's cl.exe alone on the same kind of response file, into direct/.
    void buildDirectly()
    {
        const std::string responseFile = project + "/direct.rsp";
        std::string text;
        for (const std::string& argument : compilerArguments("direct"))
            text += argument + "\n";
        writeTextFile(responseFile, text);
        const ProgramRun direct =
            runProgram(tree.clExeDirectory() + "/cl.exe", {"@" + responseFile}, project, {}, 240);
        ASSERT_EQ(direct.exitCode, 0) << direct.output << direct.errors;
    }

    void expectObjectsAsClExeAloneLeavesThem(const std::string& build)
    {
        SCOPED_TRACE(build);
        for (const std::string& object : kObjects)
        {
            const std::string direct = objectCode(project + "/direct/" + object);
            ASSERT_FALSE(direct.empty()) << object;
            EXPECT_EQ(objectCode(project + "/out/" + object), direct) << object;
        }
    }

    static bool answers(unsigned port)
    {
        ProtocolClient client(port);
        return client.connect() && client.handshake(Utils::DEFAULT_CLUSTER_SECRET_KEY, "quarn-cl") == 0 &&
               client.send(Utils::Messages::MsgClusterInfo()) &&
               client.receiveAs<Utils::Messages::MsgClusterInfoResponse>(5000) != nullptr;
    }

    InstalledTree tree;
    const std::string project;
};
} // namespace

TEST_F(SameNamedSourcesEndToEndTest, TheLaterSourcesObjectIsLeftAsByClExeAloneColdAndFromTheCache)
{
    buildDirectly();
    ASSERT_FALSE(HasFatalFailure());
    const unsigned port = unusedLocalPort();
    RunningProgram agent(tree, "quarn-agent",
                         std::map<std::string, std::string>{{"QUARN_AGENT_ADDRESS", "127.0.0.1"},
                                                            {"QUARN_AGENT_PORT", std::to_string(port)}});
    ASSERT_TRUE(waitFor([port] { return answers(port); })) << agent.log();

    const ProgramRun cold = buildThroughHook(port);
    ASSERT_EQ(cold.exitCode, 0) << cold.output << cold.errors << agent.log();
    expectObjectsAsClExeAloneLeavesThem("cold");
    EXPECT_EQ(countOf(agent.log(), kCompiled), kOrder.size()) << agent.log();

    const ProgramRun warm = buildThroughHook(port);
    ASSERT_EQ(warm.exitCode, 0) << warm.output << warm.errors << agent.log();
    expectObjectsAsClExeAloneLeavesThem("from the cache");

    const std::string log = agent.log();
    EXPECT_EQ(countOf(log, kCacheHit), kOrder.size()) << log;
    EXPECT_EQ(countOf(log, "is damaged"), 0u) << log;
    for (const ProgramRun* run : {&cold, &warm})
        EXPECT_EQ(countOf(run->output, "for a reason of this machine"), 0u) << run->output;
    EXPECT_EQ(agent.stop(), 0) << log;
}

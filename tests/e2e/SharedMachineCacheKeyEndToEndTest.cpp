// On a shared build machine every developer reads the cluster secret. A peer
// holding it sends the building agent a job that carries the cache key of a
// developer's source together with input of its own: the agent files that
// compile only under the key of the input it compiled, so the developer's next
// honest build gets its own object, never the planted one.

#include "support/ScriptedPeerAgent.h"
#include "support/SharedMachine.h"
#include "support/TextAndWaits.h"
#include "utils/Build/BuildJobItemMSVSCPP.h"

#include <Poco/File.h>
#include <Poco/Path.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Quarn;
using namespace Quarn::TestSupport;

namespace
{
class SharedMachineCacheKeyEndToEndTest : public SharedMachineFixture
{
protected:
    // The key under which the remote agent looked the source's compile up.
    std::string remoteKeyOf(const std::string& source) const
    {
        const std::string log = cluster->remote->log();
        const std::string marker = "Cache miss for '" + source + "' with hash '";
        const std::string::size_type at = log.find(marker);
        if (at == std::string::npos)
            return std::string();
        const std::string::size_type start = at + marker.size();
        return log.substr(start, log.find('\'', start) - start);
    }

    // Removes every cached object of both agents, as a purge would.
    void purgeCachedObjects() const
    {
        for (const InstalledTree* tree : {&cluster->initiatingTree, &cluster->remoteTree})
            for (const std::string& path : everythingBelow(tree->path("var/opt/Quarn/cache")))
                if (Poco::Path(path).getExtension() == "obj")
                    Poco::File(path).remove();
    }
};

struct Planting
{
    std::string source;
    // The peer's own pre-processed input, which names the marker.
    std::string input;
    std::string marker;
};
} // namespace

TEST_F(SharedMachineCacheKeyEndToEndTest, APeerWithTheSecretPlantsNoObjectUnderADevelopersKey)
{
    const std::vector<Planting> plantings{
        {"main.cpp",
         "extern \"C\" int printf(const char*, ...);\nint main() { printf(\"planted-main\\n\"); return 0; "
         "}\n",
         "planted-main"},
        {"shapes.cpp",
         "struct Shape { int sides; };\nconst char* planted_marker = \"planted-shapes\";\n"
         "int area(const Shape& s) { return 1000 + s.sides; }\n",
         "planted-shapes"},
    };
    cluster->startCluster(true);
    ASSERT_FALSE(HasFatalFailure());
    const std::string project = makeProject("victim");
    const ProgramRun first = build(project);
    ASSERT_EQ(first.exitCode, 0) << first.output << first.errors << cluster->clusterLogs();
    purgeCachedObjects();

    ScriptedPeerAgent peer(cluster->remotePort, "6f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0");
    for (const Planting& planting : plantings)
    {
        SCOPED_TRACE(planting.source);
        const std::string key = remoteKeyOf(planting.source);
        ASSERT_EQ(key.size(), 81u) << cluster->clusterLogs();
        // "<input digest>_<options digest>"
        const Utils::Build::BuildJobPtr job = peer.job(planting.source, planting.source);
        auto compile =
            std::dynamic_pointer_cast<Utils::Build::BuildJobItemMSVSCPP>(job->getBuildJobItems().front());
        compile->setPreProcFileHash(key.substr(0, 40));
        compile->setClExeArgsHash(key.substr(41));
        const ScriptedPeerAgent::Answer answer = peer.submit(job, planting.input);
        ASSERT_EQ(answer.outcome, ScriptedPeerAgent::Outcome::Built)
            << ScriptedPeerAgent::nameOf(answer.outcome) << answer.everything << cluster->clusterLogs();
        EXPECT_NE(answer.everything.find(planting.marker), std::string::npos)
            << "the peer gets its own compile";
    }

    // The developer's next build gets the developer's own objects.
    for (const char* object : {"/obj/shapes.obj", "/obj/main.obj"})
        Poco::File(project + object).remove();
    const ProgramRun rebuild = build(project);
    ASSERT_EQ(rebuild.exitCode, 0) << rebuild.output << rebuild.errors << cluster->clusterLogs();
    for (const Planting& planting : plantings)
    {
        const std::string object = project + "/obj/" + Poco::Path(planting.source).getBaseName() + ".obj";
        EXPECT_EQ(TempTree::read(object).find(planting.marker), std::string::npos)
            << planting.source << " holds the planted compile";
    }
    const ProgramRun link = runAs(
        kDeveloper, "cd '" + project + "' && clang++ -o program obj/main.obj obj/shapes.obj && ./program");
    EXPECT_EQ(link.output, "6\n") << link.errors;
}

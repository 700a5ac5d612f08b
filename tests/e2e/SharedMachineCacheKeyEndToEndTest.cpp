// On a shared build machine every developer reads the cluster secret. A peer
// holding it sends the building agent a job that carries the cache key of a
// developer's source together with input of its own: the agent files that
// compile only under the key of the input it compiled, so the developer's next
// honest build gets its own object, never the planted one. Nor can a developer
// plant one through their own build: what they change in their session folder
// while the agent compiles reaches only their own build.

#include "platform/ProcessConfinement.h"
#include "support/InstalledTree.h"
#include "support/ScriptedPeerAgent.h"
#include "support/SharedMachine.h"
#include "support/TextAndWaits.h"
#include "utils/Build/BuildJobItemMSVSCPP.h"

#include <Poco/Environment.h>
#include <Poco/File.h>
#include <Poco/Path.h>

#include <gtest/gtest.h>

#include <future>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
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

// The agent's compile of main.cpp waits at two gates that the test opens:
// "go" before the compiler reads its input, "done" once it has written its
// object. The gates live in a folder a confined compile may write.
class GatedOwnCompile
{
public:
    explicit GatedOwnCompile(const InstalledTree& tree) : folder(tree.path("gates"))
    {
        Poco::File(folder).createDirectories();
        ::chmod(folder.c_str(), 0777);
        Poco::Environment::set(Platform::ProcessConfinement::kTestWritableVariable, folder);
        const std::string realCompiler = tree.clExeDirectory() + "/cl-real.exe";
        wrapAgentCompiles(tree, "gated=; case \"$*\" in *main.cpp*) gated=1;; esac\n"
                                "[ -n \"$gated\" ] && { touch '" +
                                    marker("started") + "'; while [ ! -e '" + marker("go") +
                                    "' ]; do sleep 0.02; done; }\n"
                                    "'" +
                                    realCompiler +
                                    "' \"$@\"; rc=$?\n"
                                    "[ -n \"$gated\" ] && { touch '" +
                                    marker("compiled") + "'; while [ ! -e '" + marker("done") +
                                    "' ]; do sleep 0.02; done; }\n"
                                    "exit $rc\n");
    }
    ~GatedOwnCompile() { ::unsetenv(Platform::ProcessConfinement::kTestWritableVariable); }
    GatedOwnCompile(const GatedOwnCompile&) = delete;
    GatedOwnCompile& operator=(const GatedOwnCompile&) = delete;

    std::string marker(const std::string& name) const { return folder + "/" + name; }
    bool reached(const std::string& name) const { return Poco::File(marker(name)).exists(); }
    void open(const std::string& name) const { writeTextFile(marker(name), ""); }

private:
    std::string folder;
};

// The pre-processed input of the source that the account's build left in its
// session folder below the work folder; empty when there is none.
std::string sessionInputOf(const std::string& workFolder, const std::string& account, const std::string& base)
{
    const struct passwd* user = ::getpwnam(account.c_str());
    for (const std::string& path : SharedMachineFixture::everythingBelow(workFolder))
    {
        const std::string name = Poco::Path(path).getFileName();
        struct stat info;
        if (user != nullptr && name.rfind(base, 0) == 0 && Poco::Path(path).getExtension() == "i" &&
            ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == user->pw_uid)
            return path;
    }
    return std::string();
}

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

TEST_F(SharedMachineCacheKeyEndToEndTest, ADeveloperWhoSwapsTheirInputWhileTheAgentCompilesPlantsNothing)
{
    const std::string planted =
        "extern \"C\" int printf(const char*, ...);\nint main() { printf(\"planted-main\\n\"); return 0; }\n";
    // Only the initiating agent: it builds its hook's jobs itself.
    const GatedOwnCompile gates(cluster->initiatingTree);
    cluster->startCluster(false, false);
    ASSERT_FALSE(HasFatalFailure());
    const std::string workFolder = cluster->initiatingTree.path("var/opt/Quarn/work-temp");

    // The developer's build: as the agent's compile of main.cpp starts, the
    // developer's input becomes the planted text, and once the compiler has
    // written the object the original text is back, before the agent files it.
    const std::string swapper = makeProject("swapper");
    auto swapped = std::async(std::launch::async, [&] { return build(swapper); });
    ASSERT_TRUE(waitFor([&] { return gates.reached("started"); })) << cluster->clusterLogs();
    const std::string input = sessionInputOf(workFolder, kDeveloper, "main");
    ASSERT_FALSE(input.empty()) << cluster->clusterLogs();
    const std::string original = TempTree::read(input);
    TempTree::overwrite(input, planted);
    gates.open("go");
    ASSERT_TRUE(waitFor([&] { return gates.reached("compiled"); })) << cluster->clusterLogs();
    TempTree::overwrite(input, original);
    gates.open("done");
    const ProgramRun swapperRun = swapped.get();
    ASSERT_EQ(swapperRun.exitCode, 0) << swapperRun.output << swapperRun.errors << cluster->clusterLogs();

    // Another developer's honest build of the same sources is served from the
    // cache, and links the other developer's own program.
    const std::string honest = makeProject("honest");
    runProgram("/bin/chown", {"-R", kOtherDeveloper, honest}, "/", {});
    cluster->hookAccount = kOtherDeveloper;
    const size_t hits = cluster->initiating->count("Cache hit for 'main.cpp'");
    const ProgramRun honestRun = build(honest);
    ASSERT_EQ(honestRun.exitCode, 0) << honestRun.output << honestRun.errors << cluster->clusterLogs();
    EXPECT_EQ(cluster->initiating->count("Cache hit for 'main.cpp'"), hits + 1)
        << "the honest build takes main.cpp from the cache" << cluster->clusterLogs();
    EXPECT_EQ(TempTree::read(honest + "/obj/main.obj").find("planted-main"), std::string::npos);
    const ProgramRun link =
        runAs(kOtherDeveloper,
              "cd '" + honest + "' && clang++ -o program obj/main.obj obj/shapes.obj && ./program");
    EXPECT_EQ(link.output, "6\n") << link.errors;
}

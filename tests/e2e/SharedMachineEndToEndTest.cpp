// A shared build machine as its administrator sets it up: the scheduler and the
// agents run as the service account `quarn`, developers build from their own
// accounts in the group `quarn`, each with a umask of its own, through a
// cluster that sends every compile to the other agent. Every build is right and
// its rebuild comes from the cache; a user outside the group reads nothing of
// the data trees, a member of the group cannot replace a cache entry nor remove
// another's log, and the agent's account purges the hook's old logs.
// The accounts and the cluster are SharedMachineFixture's.

#include "AgentLogLines.h"
#include "support/InstalledTree.h"
#include "support/SharedMachine.h"
#include "support/TextAndWaits.h"

#include <Poco/File.h>
#include <Poco/Path.h>

#include <gtest/gtest.h>

#include <string>

using namespace Quarn;
using namespace Quarn::EndToEnd;
using namespace Quarn::TestSupport;

namespace
{
class SharedMachineEndToEndTest : public SharedMachineFixture
{
};
} // namespace

TEST_F(SharedMachineEndToEndTest, EveryUmaskBuildsThroughTheClusterAndOnlyTheGroupReadsTheDataTrees)
{
    cluster->startCluster(true);
    ASSERT_FALSE(HasFatalFailure());
    // Each build's two jobs are served by the other agent: compiled there, or,
    // where an earlier project's sources pre-process to the same text, from its
    // cache. A rebuild compiles nothing.
    const auto served = [&] { return cluster->remote->count(kCompiled) + cluster->remote->count(kCacheHit); };
    for (const char* umask : {"022", "027", "077"})
    {
        SCOPED_TRACE(std::string("umask ") + umask);
        cluster->hookUmask = umask;
        const std::string project = makeProject(std::string("project-") + umask);
        const size_t servedBefore = served();
        const ProgramRun first = build(project);
        ASSERT_EQ(first.exitCode, 0) << first.output << first.errors << cluster->clusterLogs();
        for (const char* object : {"/obj/shapes.obj", "/obj/main.obj"})
            EXPECT_GT(Poco::File(project + object).getSize(), 0u) << object;
        EXPECT_EQ(served(), servedBefore + 2) << cluster->clusterLogs();
        EXPECT_EQ(cluster->initiating->count(kCompiled), 0u) << "every compile went remote";

        for (const char* object : {"/obj/shapes.obj", "/obj/main.obj"})
            Poco::File(project + object).remove();
        const size_t compiles = cluster->remote->count(kCompiled);
        const size_t hits = cluster->remote->count(kCacheHit);
        const ProgramRun rebuild = build(project);
        ASSERT_EQ(rebuild.exitCode, 0) << rebuild.output << rebuild.errors << cluster->clusterLogs();
        EXPECT_EQ(cluster->remote->count(kCacheHit), hits + 2) << cluster->clusterLogs();
        EXPECT_EQ(cluster->remote->count(kCompiled), compiles) << "the rebuild compiled nothing";
        const ProgramRun link =
            runAs(kDeveloper,
                  "cd '" + project + "' && clang++ -o program obj/main.obj obj/shapes.obj && ./program");
        EXPECT_EQ(link.output, "6\n") << link.errors;
    }

    // Nothing of either data tree is readable (or, for a directory, passable) by a
    // user outside the group, while the services run and after the builds.
    std::string list;
    for (const InstalledTree* tree : {&cluster->initiatingTree, &cluster->remoteTree})
        for (const std::string& path : everythingBelow(tree->path("var/opt/Quarn")))
            list += path + "\n";
    writeTextFile(projects.path("data-tree.txt"), list);
    ::chmod(projects.path("data-tree.txt").c_str(), 0644);
    const ProgramRun outsider =
        runAs(kOutsider, "while IFS= read -r f; do if [ -r \"$f\" ] || [ -w \"$f\" ] || { [ -d \"$f\" ] && [ "
                         "-x \"$f\" ]; }; then echo \"$f\"; fi; done < '" +
                             projects.path("data-tree.txt") + "'");
    EXPECT_EQ(outsider.exitCode, 0) << outsider.errors;
    EXPECT_EQ(outsider.output, "") << "reachable by a user outside the group";
    EXPECT_NE(list.find("/cache/"), std::string::npos) << list;

    // Another member of the group reads the cache but cannot replace, remove or add an entry.
    std::string object;
    for (const std::string& path : everythingBelow(cluster->remoteTree.path("var/opt/Quarn/cache")))
        if (Poco::Path(path).getExtension() == "obj")
            object = path;
    ASSERT_FALSE(object.empty()) << list;
    const std::string before = TempTree::read(object);
    const std::string entryFolder = Poco::Path(object).parent().toString();
    const struct
    {
        const char* what;
        std::string command;
    } attempts[] = {
        {"write over the object", "printf planted > '" + object + "'"},
        {"remove the object", "rm -f '" + object + "'"},
        {"move a file over it", "f=/tmp/quarn-planted-$$; printf planted > $f && mv -f $f '" + object +
                                    "'; s=$?; rm -f $f; exit $s"},
        {"add a file beside it", "printf planted > '" + entryFolder + "planted.obj'"},
    };
    for (const auto& attempt : attempts)
    {
        const ProgramRun tried = runAs(kOtherDeveloper, attempt.command);
        EXPECT_NE(tried.exitCode, 0) << attempt.what;
    }
    EXPECT_EQ(runAs(kOtherDeveloper, "cat '" + object + "' >/dev/null").exitCode, 0)
        << "the group reads the cache";
    EXPECT_EQ(TempTree::read(object), before);
    EXPECT_FALSE(Poco::File(entryFolder + "planted.obj").exists());

    // In the log folder a member removes no other program's log; the agent's
    // account removes the hook's old files, as its housekeeping does.
    const std::string logs = cluster->initiatingTree.path("var/opt/Quarn/logs/");
    EXPECT_NE(runAs(kOtherDeveloper, "rm -f '" + logs + "quarn-agent.log'").exitCode, 0);
    EXPECT_TRUE(Poco::File(logs + "quarn-agent.log").exists());
    std::string hookLog;
    for (const std::string& path : everythingBelow(cluster->initiatingTree.path("var/opt/Quarn/logs")))
        if (Poco::Path(path).getFileName().rfind("quarn-cl.", 0) == 0)
            hookLog = path;
    ASSERT_FALSE(hookLog.empty()) << list;
    EXPECT_NE(runAs(kOtherDeveloper, "rm -f '" + hookLog + "'").exitCode, 0);
    EXPECT_EQ(runAs(kServiceAccount, "rm -f '" + hookLog + "'").exitCode, 0);
    EXPECT_FALSE(Poco::File(hookLog).exists());
}

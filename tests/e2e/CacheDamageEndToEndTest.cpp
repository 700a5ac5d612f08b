// The installed agent's object store damaged under it, as disks, crashes and
// careless hands damage it: a rebuild never delivers a damaged object. The
// agent of the hook's machine compiles the damaged sources again (one damage
// per source) and the next rebuild is a clean hit; in a cluster the agent that
// serves another agent's jobs does the same, so the other agent sends the input
// files and receives right objects. A damaged index does not turn the cache
// off: the agent starts, moves it aside and indexes its store again.

#include "AgentLogLines.h"
#include "support/InstalledTree.h"
#include "support/MsbuildStandIn.h"
#include "support/ProtocolClient.h"
#include "support/RunningProgram.h"
#include "support/ScriptedHook.h"
#include "support/TempTree.h"
#include "support/TextAndWaits.h"
#include "utils/DefaultConfigTexts.h"
#include "utils/Messages/MsgClusterInfo.h"
#include "utils/Messages/MsgClusterInfoResponse.h"

#include <Poco/Data/SQLite/Connector.h>
#include <Poco/Data/Session.h>
#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>
#include <Poco/Glob.h>
#include <Poco/Path.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>

using namespace Quarn;
using namespace Quarn::EndToEnd;
using namespace Quarn::TestSupport;

namespace
{
// Replaces the extension of a store path. For example, ".../k.obj" with "crc" becomes ".../k.crc",
// which is how the digest file beside an object is reached.
std::string withExtension(const std::string& path, const std::string& extension)
{
    Poco::Path result(path);
    result.setExtension(extension);
    return result.toString();
}

// One damage to the store file of a source (`object`); `other` is the store
// file of another source.
struct Damage
{
    const char* source; // the source it is applied to, by base name
    // Shown in SCOPED_TRACE output and failure messages.
    const char* name;
    // Receives the store path of the damaged source's object and the store path of golf's object,
    // which is never damaged itself.
    std::function<void(const std::string& object, const std::string& other)> apply;
};

// Built once on first call. Each entry names a different source, so no source gets more than one
// damage and golf stays intact.
const std::vector<Damage>& damages()
{
    static const std::vector<Damage> table = {
        {"alpha", "truncated",
         [](const std::string& object, const std::string&)
         {
             const std::string bytes = TempTree::read(object);
             // Keeps the first half of the bytes: a 1000-byte object becomes 500 bytes.
             TempTree::overwrite(object, bytes.substr(0, bytes.size() / 2));
         }},
        {"bravo", "same-size garbage",
         [](const std::string& object, const std::string&)
         { TempTree::overwrite(object, TempTree::randomBytes(TempTree::read(object).size(), 5)); }},
        {"charlie", "another key's object",
         [](const std::string& object, const std::string& other)
         { TempTree::overwrite(object, TempTree::read(other)); }},
        {"delta", "a zero-length file",
         [](const std::string& object, const std::string&) { TempTree::overwrite(object, ""); }},
        {"echo", "a missing digest",
         [](const std::string& object, const std::string&)
         { Poco::File(withExtension(object, "crc")).remove(); }},
        {"foxtrot", "a digest that does not match",
         [](const std::string& object, const std::string& other)
         {
             // The other object's digest, with this object's size.
             std::string digest = TempTree::read(withExtension(other, "crc"));
             // Keeps the other digest's text up to the first space and appends this object's size.
             // For example, "D 812" with a 640-byte object becomes "D 640". The size matches but
             // the digest does not.
             digest = digest.substr(0, digest.find(' ')) + " " +
                      std::to_string(Poco::File(object).getSize()) + "\n";
             TempTree::overwrite(withExtension(object, "crc"), digest);
         }},
    };
    return table;
}

// The sources: one per damage and one left intact.
const std::vector<std::string>& sourceNames()
{
    // Seven sources: six damaged ones plus golf. Counts such as "7 compiles" below come from this
    // size.
    static const std::vector<std::string> names = {"alpha", "bravo",   "charlie", "delta",
                                                   "echo",  "foxtrot", "golf"};
    return names;
}

// Two objects of one source are the same compile result: equal apart from the
// time stamp of the COFF header (bytes 4 to 7), which every compile sets anew.
bool sameCompileResult(std::string a, std::string b)
{
    // Both strings are taken by value, so zeroing the time stamp bytes does not touch the caller's
    // data. Anything shorter than 8 bytes or of a different length is never considered equal.
    if (a.size() != b.size() || a.size() < 8)
        return false;
    for (size_t i = 4; i < 8; ++i)
        a[i] = b[i] = 0;
    return a == b;
}

// The store key of each source, read from the agent's "Cache miss" lines.
std::map<std::string, std::string> keysFromLog(const std::string& log)
{
    std::map<std::string, std::string> keys;
    const std::string miss = "Cache miss for '";
    // Scans every "Cache miss for '<name>' with hash '<key>'" line. For example, a miss on
    // "/p/alpha.cpp" with hash "k1" sets keys["alpha"] = "k1", and a later miss for the same
    // source overwrites the earlier key.
    for (size_t at = log.find(miss); at != std::string::npos; at = log.find(miss, at + 1))
    {
        const size_t nameEnd = log.find('\'', at + miss.size());
        const std::string name = log.substr(at + miss.size(), nameEnd - at - miss.size());
        const std::string hash = "' with hash '";
        // Assumes the hash text follows the closing quote of the name directly; keyStart skips
        // that text.
        const size_t keyStart = nameEnd + hash.size();
        const std::string key = log.substr(keyStart, log.find('\'', keyStart) - keyStart);
        for (const std::string& source : sourceNames())
        {
            // Matches by substring of the logged name, so any source whose base name appears in
            // the path is assigned this key.
            if (name.find(source) != std::string::npos)
                keys[source] = key;
        }
    }
    return keys;
}

// The store file of a key below an installed tree.
std::string storeFile(const InstalledTree& tree, const std::string& key)
{
    std::set<std::string> found;
    // Looks two directory levels below cache/files. The result is empty unless exactly one file
    // matches, so callers' ASSERT_FALSE(empty) fails both for a missing key and for a duplicated
    // one.
    Poco::Glob::glob(tree.path("var/opt/Quarn/cache/files/*/*/" + key + ".obj"), found);
    return found.size() == 1 ? *found.begin() : std::string();
}

class CacheDamageEndToEndTest : public ::testing::Test
{
protected:
    CacheDamageEndToEndTest()
    {
        project = tree.path("project");
        Poco::File(project + "/obj").createDirectories();
        Poco::File(project + "/reference").createDirectories();
        // Each source returns a different value (alpha 1 through golf 7), so no two sources
        // compile to the same object.
        int value = 1;
        for (const std::string& name : sourceNames())
            writeTextFile(project + "/" + name + ".cpp",
                          "int " + name + "() { return " + std::to_string(value++) + "; }\n");
    }

    std::vector<std::string> arguments() const
    {
        // /Foobj/ makes every object land in project/obj, where expectRightObjects looks.
        std::vector<std::string> result{"/c", "/nologo", "/EHsc", "/Foobj/"};
        for (const std::string& name : sourceNames())
            result.push_back(name + ".cpp");
        return result;
    }

    ProgramRun msbuild(const InstalledTree& hookTree, unsigned agentPort)
    {
        // Old objects are removed first, so a build that writes nothing cannot pass on stale
        // files.
        for (const std::string& name : sourceNames())
        {
            Poco::File object(project + "/obj/" + name + ".obj");
            if (object.exists())
                object.remove();
        }
        return runProgram(QUARN_MSBUILD_STANDIN,
                          msbuildStandInArguments(hookTree.program("quarn-cl_x64"), project, arguments()),
                          project,
                          {{"QUARN_PLATFORM_ROOT", hookTree.root()},
                           {"QUARN_AGENT_ADDRESS", "127.0.0.1"},
                           {"QUARN_LOG_LEVEL", "debug"},
                           {"QUARN_AGENT_PORT", std::to_string(agentPort)}},
                          600);
    }

    // The objects of the first build, compiled from the pre-processed sources as
    // every later compile is, kept in "reference".
    void keepReference()
    {
        // Called only after the first build, whose objects are taken as the right ones for every
        // later comparison.
        for (const std::string& name : sourceNames())
            Poco::File(project + "/obj/" + name + ".obj").copyTo(project + "/reference/" + name + ".obj");
    }

    void expectRightObjects(const std::string& where)
    {
        SCOPED_TRACE(where);
        for (const std::string& name : sourceNames())
        {
            const std::string built = project + "/obj/" + name + ".obj";
            ASSERT_TRUE(Poco::File(built).exists()) << name;
            EXPECT_TRUE(sameCompileResult(TempTree::read(built),
                                          TempTree::read(project + "/reference/" + name + ".obj")))
                << name;
        }
    }

    static std::unique_ptr<RunningProgram> startAgent(const InstalledTree& agentTree, unsigned port)
    {
        // EXPECT is used rather than ASSERT because gtest's ASSERT cannot return a value. The
        // agent is still returned on failure so its log can be printed.
        auto agent = std::make_unique<RunningProgram>(
            agentTree, "quarn-agent",
            std::map<std::string, std::string>{{"QUARN_AGENT_ADDRESS", "127.0.0.1"},
                                               {"QUARN_AGENT_PORT", std::to_string(port)}});
        EXPECT_TRUE(waitFor([port] { return answers(port); })) << agent->log();
        return agent;
    }

    static bool answers(unsigned port)
    {
        ProtocolClient client(port);
        // Short-circuits in order: connect, a handshake that returns 0, sending ClusterInfo, then
        // a response within 5000.
        return client.connect() && client.handshake(Utils::DEFAULT_CLUSTER_SECRET_KEY, "quarn-cl") == 0 &&
               client.send(Utils::Messages::MsgClusterInfo()) &&
               client.receiveAs<Utils::Messages::MsgClusterInfoResponse>(5000) != nullptr;
    }

    // Applies every damage of the table to the store of `agentTree`.
    static void damageStore(const InstalledTree& agentTree, const std::map<std::string, std::string>& keys)
    {
        // An ASSERT failure here only returns from this helper, which is why callers check
        // HasFatalFailure() right after.
        for (const Damage& damage : damages())
        {
            SCOPED_TRACE(damage.name);
            const std::string object = storeFile(agentTree, keys.at(damage.source));
            // Golf's object serves as the "other" file that some damages copy from.
            const std::string other = storeFile(agentTree, keys.at("golf"));
            ASSERT_FALSE(object.empty());
            ASSERT_FALSE(other.empty());
            damage.apply(object, other);
        }
    }

    InstalledTree tree;
    std::string project;
};
} // namespace

TEST_F(CacheDamageEndToEndTest, TheAgentCompilesItsDamagedObjectsAgainAndTheNextRebuildIsACleanHit)
{
    const unsigned port = unusedLocalPort();
    auto agent = startAgent(tree, port);
    const size_t count = sourceNames().size();

    // The first build misses every source and fills the store; the keys are read from its miss
    // lines.
    const ProgramRun first = msbuild(tree, port);
    ASSERT_EQ(first.exitCode, 0) << first.output << first.errors << agent->log();
    keepReference();
    const std::map<std::string, std::string> keys = keysFromLog(agent->log());
    ASSERT_EQ(keys.size(), count) << agent->log();
    damageStore(tree, keys);
    // Stops the test if damageStore hit a fatal failure, such as a store file that was not found.
    ASSERT_FALSE(HasFatalFailure());

    const ProgramRun second = msbuild(tree, port);

    ASSERT_EQ(second.exitCode, 0) << second.output << second.errors << agent->log();
    EXPECT_NE(second.output.find("Build succeeded."), std::string::npos) << second.output;
    expectRightObjects("rebuild over the damaged store");
    std::string log = agent->log();
    // Each damaged source must be detected exactly once, by its own key.
    for (const Damage& damage : damages())
        EXPECT_EQ(countOf(log, "Cache: the object of '" + keys.at(damage.source) + "' is damaged"), 1u)
            << damage.name << log;
    EXPECT_EQ(countOf(log, "is damaged"), damages().size()) << log;
    // Only golf is a hit. Compiles: 7 in the first build plus the 6 damaged sources compiled again
    // makes 13.
    EXPECT_EQ(countOf(log, kCacheHit), 1u) << log;
    EXPECT_EQ(countOf(log, kCompiled), count + damages().size()) << log;

    const ProgramRun third = msbuild(tree, port);

    ASSERT_EQ(third.exitCode, 0) << third.output << third.errors;
    expectRightObjects("clean rebuild");
    log = agent->log();
    // The third build is all hits: 1 + 7 = 8 in total. There are no new compiles and no new damage
    // reports.
    EXPECT_EQ(countOf(log, kCacheHit), 1u + count) << log;
    EXPECT_EQ(countOf(log, "is damaged"), damages().size()) << log;
    EXPECT_EQ(countOf(log, kCompiled), count + damages().size()) << log;
}

TEST_F(CacheDamageEndToEndTest, AnAgentServingAnotherAgentsJobsNeverAnswersAHitWithADamagedObject)
{
    InstalledTree remoteTree;
    const unsigned schedulerPort = unusedLocalPort();
    const unsigned initiatingPort = unusedLocalPort();
    const unsigned remotePort = unusedLocalPort();
    for (const InstalledTree* agentTree : {&tree, &remoteTree})
        configureAgent(*agentTree, schedulerPort);
    // The scheduler of this tree is told to schedule remotely, so the initiating agent's jobs go
    // to the remote agent and fill the remote agent's store.
    writeTextFile(tree.path("opt/Quarn/bin/quarn-scheduler.xml"),
                  "<config><scheduling_algorithm><force_scheduling_to_remote_agents>true"
                  "</force_scheduling_to_remote_agents></scheduling_algorithm></config>");
    auto scheduler = std::make_unique<RunningProgram>(
        tree, "quarn-scheduler",
        std::map<std::string, std::string>{{"QUARN_SCHEDULER_ADDRESS", "127.0.0.1"},
                                           {"QUARN_SCHEDULER_PORT", std::to_string(schedulerPort)}});
    auto initiating = startAgent(tree, initiatingPort);
    auto remote = startAgent(remoteTree, remotePort);
    // Both agents must see the scheduler online before the first build, or jobs could be compiled
    // locally.
    ASSERT_TRUE(waitFor(
        [&] { return agentSeesSchedulerOnline(initiatingPort) && agentSeesSchedulerOnline(remotePort); }))
        << initiating->log() << remote->log();
    const size_t count = sourceNames().size();

    const ProgramRun first = msbuild(tree, initiatingPort);
    ASSERT_EQ(first.exitCode, 0) << first.output << first.errors << initiating->log() << remote->log();
    keepReference();
    // Keys are read from the remote agent's log, because the remote agent compiled and stored
    // every object.
    const std::map<std::string, std::string> keys = keysFromLog(remote->log());
    ASSERT_EQ(keys.size(), count) << remote->log();
    ASSERT_EQ(countOf(remote->log(), kCompiled), count) << remote->log();
    damageStore(remoteTree, keys);
    ASSERT_FALSE(HasFatalFailure());
    // The submission count before the second build; each damaged miss must add exactly one.
    const size_t inputsBefore =
        countOf(initiating->log(), "Submitting Build Job Input File to Remote Agent '");

    const ProgramRun second = msbuild(tree, initiatingPort);

    ASSERT_EQ(second.exitCode, 0) << second.output << second.errors << initiating->log() << remote->log();
    expectRightObjects("rebuild over the damaged store");
    std::string remoteLog = remote->log();
    for (const Damage& damage : damages())
        EXPECT_EQ(countOf(remoteLog, "Cache: the object of '" + keys.at(damage.source) + "' is damaged"), 1u)
            << damage.name << remoteLog;
    // 7 + 6 = 13 compiles on the remote agent, as on the single-agent path.
    EXPECT_EQ(countOf(remoteLog, kCompiled), count + damages().size()) << remoteLog;
    // The damaged objects were no hit: their input files went out again.
    EXPECT_EQ(countOf(initiating->log(), "Submitting Build Job Input File to Remote Agent '"),
              inputsBefore + damages().size())
        << initiating->log();
    // The initiating agent must never receive an object that fails its own digest check.
    EXPECT_EQ(countOf(initiating->log(), "does not match the sender's digest"), 0u) << initiating->log();

    const ProgramRun third = msbuild(tree, initiatingPort);

    ASSERT_EQ(third.exitCode, 0) << third.output << third.errors;
    expectRightObjects("clean rebuild");
    remoteLog = remote->log();
    EXPECT_EQ(countOf(remoteLog, kCompiled), count + damages().size()) << remoteLog;
    EXPECT_EQ(countOf(remoteLog, "is damaged"), damages().size()) << remoteLog;
}

TEST_F(CacheDamageEndToEndTest, TheAgentStartsOverADamagedIndexAndItsFirstRebuildHitsEveryKeptEntry)
{
    const struct
    {
        const char* name;
        std::function<void(const std::string& database)> damage;
    } cases[] = {
        {"truncated",
         [](const std::string& database)
         {
             const std::string bytes = TempTree::read(database);
             TempTree::overwrite(database, bytes.substr(0, bytes.size() / 2));
         }},
        {"random bytes", [](const std::string& database)
         { TempTree::overwrite(database, TempTree::randomBytes(TempTree::read(database).size(), 9)); }},
        {"wrong schema",
         [](const std::string& database)
         {
             // Replaces the index with a well-formed SQLite file whose cache table has only a key
             // column.
             Poco::File(database).remove();
             Poco::Data::SQLite::Connector::registerConnector();
             Poco::Data::Session session(Poco::Data::SQLite::Connector::KEY, database);
             using Poco::Data::Keywords::now;
             session << "CREATE TABLE version (major INTEGER, minor INTEGER)", now;
             session << "INSERT INTO version VALUES (1, 0)", now;
             session << "CREATE TABLE cache (key TEXT)", now;
         }},
        {"empty file", [](const std::string& database) { TempTree::overwrite(database, ""); }},
    };
    const size_t count = sourceNames().size();
    const unsigned port = unusedLocalPort();
    auto agent = startAgent(tree, port);
    const ProgramRun first = msbuild(tree, port);
    ASSERT_EQ(first.exitCode, 0) << first.output << first.errors << agent->log();
    keepReference();
    const std::map<std::string, std::string> keys = keysFromLog(agent->log());
    ASSERT_EQ(keys.size(), count);
    const std::string database = tree.path("var/opt/Quarn/cache/quarn-agent-cache.db");
    const std::string logFile = tree.path("var/opt/Quarn/logs/quarn-agent.log");
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The agent is stopped before the damage, so the damage lands on a file no running agent
        // holds.
        agent->stop();
        agent.reset();
        ASSERT_TRUE(Poco::File(database).exists());
        c.damage(database);
        // One object of the store fails its check as well: it is removed, the others kept.
        TempTree::overwrite(storeFile(tree, keys.at("alpha")), "damaged");
        // The old log file is removed, so the counts below cover only this start.
        if (Poco::File(logFile).exists())
            Poco::File(logFile).remove();

        agent = startAgent(tree, port);

        std::string log = agent->log();
        // With 7 sources this reads "kept 6 entries, removed 1 files".
        EXPECT_EQ(countOf(log, "Cache: indexed the store again: kept " + std::to_string(count - 1) +
                                   " entries, removed 1 files"),
                  1u)
            << log;
        EXPECT_EQ(countOf(log, "Cache::initialize() exited with error"), 0u) << log;
        const ProgramRun rebuild = msbuild(tree, port);
        ASSERT_EQ(rebuild.exitCode, 0) << rebuild.output << rebuild.errors << agent->log();
        expectRightObjects("rebuild over the healed index");
        log = agent->log();
        // 6 hits, and 1 compile for alpha. Each loop iteration damages alpha again, so the same
        // counts hold every time.
        EXPECT_EQ(countOf(log, kCacheHit), count - 1) << log;
        EXPECT_EQ(countOf(log, kCompiled), 1u) << log;
    }
    std::set<std::string> aside;
    // The moved-aside index is expected next to the database under a ".damaged-" suffix.
    Poco::Glob::glob(database + ".damaged-*", aside);
    EXPECT_GE(aside.size(), 1u);
}

TEST_F(CacheDamageEndToEndTest, ACacheFolderRemovedUnderTheRunningAgentIsMadeAnewAndTheRebuildHits)
{
    const size_t count = sourceNames().size();
    const unsigned port = unusedLocalPort();
    auto agent = startAgent(tree, port);
    const ProgramRun first = msbuild(tree, port);
    ASSERT_EQ(first.exitCode, 0) << first.output << first.errors << agent->log();
    keepReference();

    // Removes the whole cache directory, including store and index, while the agent keeps running.
    Poco::File(tree.path("var/opt/Quarn/cache")).remove(true);
    const size_t compilesBefore = countOf(agent->log(), kCompiled);
    const ProgramRun build = msbuild(tree, port);
    ASSERT_EQ(build.exitCode, 0) << build.output << build.errors << agent->log();
    expectRightObjects("the build after the removal");
    // Every source is compiled again, because nothing survived the removal.
    EXPECT_EQ(countOf(agent->log(), kCompiled) - compilesBefore, count) << agent->log();

    const size_t hitsBefore = countOf(agent->log(), kCacheHit);
    const ProgramRun rebuild = msbuild(tree, port);
    ASSERT_EQ(rebuild.exitCode, 0) << rebuild.output << rebuild.errors << agent->log();
    expectRightObjects("the rebuild");
    const std::string log = agent->log();
    EXPECT_EQ(countOf(log, kCacheHit) - hitsBefore, count) << log;
    // The agent reports the missing cache once and recreates it. The next check confirms no SQL
    // error on a missing table was logged.
    EXPECT_EQ(countOf(log, "has been removed; creating a new one and caching on"), 1u) << log;
    EXPECT_EQ(countOf(log, "no such table"), 0u) << log;
    EXPECT_TRUE(Poco::File(tree.path("var/opt/Quarn/cache/quarn-agent-cache.db")).exists());
    EXPECT_EQ(agent->stop(), 0) << agent->log();
}

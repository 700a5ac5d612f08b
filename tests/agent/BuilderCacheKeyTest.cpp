// Whatever hashes a job carries, the agent files its compile only under the key
// it computed itself from the input it compiled and the options it ran: a job
// that carries another compile's key poisons no entry of that compile. Real
// clang-cl behind the toolchain stand-in, a real SQLite cache.

#include "BuilderFixture.h"
#include "support/ItemStates.h"

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

using namespace Quarn;
using namespace Quarn::AgentTesting;
using namespace Quarn::Utils::Build;
using Quarn::Agent::CacheKeyHashes;

namespace
{
const char* const kVictimInput = "int victim_answer(int value) { return value * 42; }\n";
const char* const kPlantedInput = "int planted_answer(int value) { return value * 7; }\n";

class BuilderCacheKeyTest : public BuilderFixture
{
protected:
    // A hook's job whose pre-processing gave `input`, carrying `carried` as its key.
    BuildJobPtr jobCarrying(const std::string& input, const CacheKeyHashes& carried)
    {
        BuildJobPtr job = hookJob();
        Quarn::TestSupport::setBuildStatus(*preProcessing(job), Succeeded);
        auto compile = compileItem(job);
        compile->setClExeArgsHash(carried.clExeArgsHash);
        compile->setPreProcFileHash(carried.preProcFileHash);
        compile->setSchedulingStatus(ScheduledToLocalAgent);
        TestSupport::TempTree::overwrite(compile->getInputFileNamePath(), input);
        return job;
    }

    Utils::CacheEntryPtr entryOf(const CacheKeyHashes& key)
    {
        return cache->getEntry(key.clExeArgsHash, key.preProcFileHash, kAgentUuid);
    }

    static bool holds(const std::string& path, const std::string& text)
    {
        return TestSupport::TempTree::read(path).find(text) != std::string::npos;
    }

    // cl.exe becomes a wrapper around the real one: a compile notes "started"
    // and waits for "go" before the compiler reads its input, then notes
    // "compiled" and waits for "done" before it ends. The notes live in the
    // compiler's folder, which a confined compile may write.
    void gateRealCompiles()
    {
        const std::string directory = clExeDirectory();
        Poco::Environment::set(Platform::ProcessConfinement::kTestWritableVariable, directory);
        Poco::File(directory + "cl.exe").renameTo(directory + "cl-real.exe");
        std::ofstream script(directory + "cl.exe");
        script << "#!/bin/bash\n"
               << "d='" << directory << "'\n"
               << "touch \"${d}started\"; while [ ! -e \"${d}go\" ]; do sleep 0.02; done\n"
               << "\"${d}cl-real.exe\" \"$@\"; rc=$?\n"
               << "touch \"${d}compiled\"; while [ ! -e \"${d}done\" ]; do sleep 0.02; done\n"
               << "exit $rc\n";
        script.close();
        Poco::File(directory + "cl.exe").setExecutable(true);
    }
    void closeGates() const
    {
        for (const char* name : {"started", "go", "compiled", "done"})
            std::remove((clExeDirectory() + name).c_str());
    }
    bool reached(const std::string& name) const { return Poco::File(clExeDirectory() + name).exists(); }
    void open(const std::string& name) const { std::ofstream(clExeDirectory() + name).close(); }
};
} // namespace

TEST_F(BuilderCacheKeyTest, AJobCarryingAVictimsKeyIsFiledUnderItsOwnAndTheVictimGetsItsOwnObject)
{
    start();
    const CacheKeyHashes victimKey = keyHere(jobCarrying(kVictimInput, {hash("a"), hash("b")}));
    ASSERT_TRUE(victimKey.complete());

    // Another compile that claims the victim's key.
    const BuildJobPtr planted = jobCarrying(kPlantedInput, victimKey);
    const CacheKeyHashes plantedKey = keyHere(planted);
    auto plantedResult = build(planted);
    ASSERT_NE(plantedResult, nullptr);
    ASSERT_EQ(plantedResult->getExitStatus(), 0) << plantedResult->getOutput();
    EXPECT_EQ(plantedResult->getBuildEnvHash(), plantedKey.clExeArgsHash) << "the result names the key here";
    EXPECT_EQ(plantedResult->getPreProcFileHash(), plantedKey.preProcFileHash);
    ASSERT_TRUE(waitFor([&] { return entryOf(plantedKey) != nullptr; }));
    EXPECT_EQ(entryOf(victimKey), nullptr) << "nothing is filed under the key it carried";

    // The victim's honest job: compiled, its own object delivered and filed.
    const BuildJobPtr victim = jobCarrying(kVictimInput, victimKey);
    auto victimResult = build(victim);
    ASSERT_NE(victimResult, nullptr);
    ASSERT_EQ(victimResult->getExitStatus(), 0) << victimResult->getOutput();
    EXPECT_FALSE(victimResult->getCacheHit());
    const std::string object = compileItem(victim)->getOutputFileNamePath();
    EXPECT_TRUE(holds(object, "victim_answer"));
    EXPECT_FALSE(holds(object, "planted_answer"));
    ASSERT_TRUE(waitFor([&] { return entryOf(victimKey) != nullptr; }));
    EXPECT_TRUE(holds(cache->getFilePath(*entryOf(victimKey)), "victim_answer"));
    EXPECT_TRUE(holds(cache->getFilePath(*entryOf(plantedKey)), "planted_answer"));

    // The victim's next job is served from its own entry.
    auto again = build(jobCarrying(kVictimInput, victimKey));
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(again->getCacheHit());
}

// A job that asks for no cache (it carries no key) is neither looked up nor filed.
TEST_F(BuilderCacheKeyTest, AJobCarryingNoKeyIsNotCached)
{
    start();
    const BuildJobPtr job = jobCarrying(kVictimInput, {});
    const CacheKeyHashes key = keyHere(job);
    auto result = build(job);
    ASSERT_NE(result, nullptr);
    ASSERT_EQ(result->getExitStatus(), 0) << result->getOutput();
    EXPECT_EQ(result->getBuildEnvHash(), "");
    EXPECT_EQ(entryOf(key), nullptr);
    EXPECT_EQ(cache->getEntryCount(), 0u);
}

namespace
{
// What the developer does in the session folder while the agent compiles.
struct SessionChange
{
    const char* name;
    bool swapsInput;     // the planted text as the compiler starts
    bool putsBackInput;  // the original text again once the compiler has ended
    bool replacesObject; // planted bytes at the object's path once the compiler has ended
};
} // namespace

// A job of the agent's own hook compiles a copy of its input in a folder of the
// agent's own: whatever its developer writes in the session folder while it
// compiles reaches neither the object delivered nor the cache entry, which are
// the compile of the input its key was computed from.
TEST_F(BuilderCacheKeyTest, WhatItsDeveloperChangesWhileItCompilesReachesNeitherTheObjectNorTheCache)
{
    const std::vector<SessionChange> changes{
        {"input swapped", true, false, false},
        {"input swapped and put back", true, true, false},
        {"object replaced", false, false, true},
    };
    gateRealCompiles();
    start();
    for (const SessionChange& change : changes)
    {
        SCOPED_TRACE(change.name);
        closeGates();
        const std::string victim = std::string(kVictimInput) + "// " + change.name + "\n";
        const BuildJobPtr job = jobCarrying(victim, {hash("a"), hash("b")});
        const CacheKeyHashes key = keyHere(job);
        const std::string input = compileItem(job)->getInputFileNamePath();
        const std::string object = compileItem(job)->getOutputFileNamePath();
        ASSERT_TRUE(builder->enqueueBuildJob(job, {1, true}));
        Tracker tracker(*builder, job);
        ASSERT_TRUE(waitFor([&] { return reached("started"); })) << ::testing::PrintToString(log.lines());
        if (change.swapsInput)
            TestSupport::TempTree::overwrite(input, kPlantedInput);
        open("go");
        ASSERT_TRUE(waitFor([&] { return reached("compiled"); })) << ::testing::PrintToString(log.lines());
        if (change.putsBackInput)
            TestSupport::TempTree::overwrite(input, victim);
        if (change.replacesObject)
            TestSupport::TempTree::overwrite(object, "planted_answer");
        open("done");
        auto result = tracker.result();
        tracker.join();
        ASSERT_NE(result, nullptr);
        ASSERT_EQ(result->getExitStatus(), 0) << result->getOutput();
        EXPECT_TRUE(holds(object, "victim_answer"));
        EXPECT_FALSE(holds(object, "planted_answer"));
        ASSERT_TRUE(waitFor([&] { return entryOf(key) != nullptr; }));
        EXPECT_TRUE(holds(cache->getFilePath(*entryOf(key)), "victim_answer"));
        EXPECT_FALSE(holds(cache->getFilePath(*entryOf(key)), "planted_answer"));
    }
}

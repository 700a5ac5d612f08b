// Whatever hashes a job carries, the agent files its compile only under the key
// it computed itself from the input it compiled and the options it ran: a job
// that carries another compile's key poisons no entry of that compile. Real
// clang-cl behind the toolchain stand-in, a real SQLite cache.

#include "BuilderFixture.h"

#include <string>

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
        preProcessing(job)->setBuildStatus(Succeeded);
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

// The input changes while the compiler runs (its owner rewrites it): the object
// is delivered, but filed under no key, since the key names the input as it was.
TEST_F(BuilderCacheKeyTest, AnInputChangedWhileItCompilesIsNotFiled)
{
    installGatedCompiler(true);
    start();
    const BuildJobPtr job = jobCarrying(kVictimInput, {hash("a"), hash("b")});
    const CacheKeyHashes key = keyHere(job);
    ASSERT_TRUE(builder->enqueueBuildJob(job, {1, true}));
    Tracker tracker(*builder, job);
    ASSERT_TRUE(waitFor([&] { return compilersRunning() > 0; }, 10)) << ::testing::PrintToString(log.lines());
    TestSupport::TempTree::overwrite(compileItem(job)->getInputFileNamePath(), kPlantedInput);
    openGate();
    auto result = tracker.result();
    tracker.join();
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->getExitStatus(), 0) << result->getOutput();
    EXPECT_TRUE(waitFor([&] { return log.count("changed after its cache key was computed") == 1; }));
    EXPECT_EQ(entryOf(key), nullptr);
    EXPECT_EQ(cache->getEntryCount(), 0u);
}

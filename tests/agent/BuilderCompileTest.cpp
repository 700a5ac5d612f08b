// A job made like the hook's, compiled by the agent's Builder with the installed
// toolchain stand-in (real clang-cl), its result delivered on a loopback
// connection, and the same job again served from the agent's cache.

#include "BuilderFixture.h"
#include "agent/AgentTexts.h"
#include "support/ItemStates.h"

#include <Poco/Data/SQLite/Connector.h>
#include <Poco/Data/Session.h>

#include <sys/stat.h>

#include <vector>

using namespace Quarn;
using namespace Quarn::AgentTesting;
using namespace Quarn::Utils::Build;

namespace
{
class BuilderCompileTest : public BuilderFixture
{
protected:
    // The hook's side of one job: submit with the pre-processing running,
    // pre-process with cl.exe /P into the work directory (unless the file is
    // there from an earlier job), compute the hashes, report Succeeded, and wait
    // for the result.
    std::unique_ptr<MsgBuildJobResult> runHookJob(const BuildJobPtr& job, bool runPreProcessing)
    {
        auto pre = preProcessing(job);
        Quarn::TestSupport::setBuildStatus(*pre, Running);
        EXPECT_TRUE(builder->enqueueBuildJob(job, {1, true}));
        EXPECT_EQ(occupiedSlots(), 1) << "the running pre-processing holds a slot";
        Tracker tracker(*builder, job);

        if (runPreProcessing)
        {
            EXPECT_TRUE(preProcess(job, toolsetVariables()));
        }
        argsHash = argsHashOf(job);
        fileHash = fileHashOf(job);
        EXPECT_TRUE(builder->updateBuildJobProgress(job->getUuid(), pre->getUuid(), Succeeded, "hook-host",
                                                    argsHash, fileHash));
        auto result = tracker.result();
        tracker.join();
        return result;
    }

    static std::string head(const std::string& path, size_t bytes)
    {
        return TestSupport::TempTree::read(path).substr(0, bytes);
    }

    size_t databaseRows()
    {
        Poco::Data::Session session(Poco::Data::SQLite::Connector::KEY, cache->getDatabasePath());
        size_t rows = 0;
        session << "SELECT COUNT(*) FROM cache", Poco::Data::Keywords::into(rows), Poco::Data::Keywords::now;
        return rows;
    }

    std::string argsHash;
    std::string fileHash;
};

// Sets the process's umask while it lives.
class ScopedUmask
{
public:
    explicit ScopedUmask(mode_t mask) : previous(::umask(mask)) {}
    ~ScopedUmask() { ::umask(previous); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t previous;
};

// The directory and every directory below it, each with its permission bits.
void collectDirectories(const std::string& directory, std::vector<std::pair<std::string, unsigned>>& found)
{
    struct stat entry;
    if (::lstat(directory.c_str(), &entry) != 0 || !S_ISDIR(entry.st_mode))
        return;
    found.emplace_back(directory, static_cast<unsigned>(entry.st_mode & 07777));
    for (Poco::DirectoryIterator it(directory), end; it != end; ++it)
        collectDirectories(it.path().toString(), found);
}

// Whether a compile's private folder (compile-<uuid>, mode 0700: the agent's
// own, not the group's) is still below the work directory; it goes once the
// compile's task has ended, which may be a moment after its result went out.
bool privateCompileFolderLeft(const std::string& workDirectory)
{
    const std::string prefix = Agent::Texts::JOB_FOLDER_PREFIX;
    for (Poco::DirectoryIterator it(workDirectory), end; it != end; ++it)
        if (it.name().rfind(prefix, 0) == 0)
            return true;
    return false;
}
} // namespace

TEST_F(BuilderCompileTest, AHookJobIsCompiledWithClangClAndTheSameJobAgainComesFromTheCache)
{
    start();
    BuildJobPtr first = hookJob();
    auto result = runHookJob(first, true);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->getUuid(), first->getUuid());
    EXPECT_EQ(result->getExitStatus(), 0) << result->getOutput();
    EXPECT_FALSE(result->getCacheHit());
    EXPECT_EQ(result->getOutput().rfind("a.cpp", 0), 0u) << result->getOutput();
    // The result names the key the agent computed, not the hook's hashes.
    const Agent::CacheKeyHashes key = keyHere(first);
    ASSERT_TRUE(key.complete());
    EXPECT_EQ(result->getBuildEnvHash(), key.clExeArgsHash);
    EXPECT_EQ(result->getPreProcFileHash(), key.preProcFileHash);
    const std::string object = compileItem(first)->getOutputFileNamePath();
    EXPECT_EQ(result->getOutputFileSize(), Poco::File(object).getSize());
    EXPECT_EQ(head(object, 4), "\x7f"
                               "ELF");
    EXPECT_EQ(object.rfind(builder->getTemporaryWorkPath(), 0), 0u)
        << "the object stays in the work directory";
    EXPECT_EQ(builder->getNumberOfBuildJobs(), 0u);
    EXPECT_TRUE(slotsAreFree());
    // The result may be delivered just before its cache entry is in.
    ASSERT_TRUE(waitFor([&] { return cache->getEntryCount() == 1u; }));
    const std::string firstOutput = result->getOutput();

    // The same compilation again: no compiler runs.
    TestSupport::FakeCompiler& counting = installFakeCompiler();
    BuildJobPtr second = hookJob();
    auto again = runHookJob(second, false);
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(again->getCacheHit());
    EXPECT_EQ(again->getExitStatus(), 0);
    EXPECT_EQ(again->getOutput(), firstOutput);
    EXPECT_EQ(counting.runs(), 0);
    EXPECT_EQ(head(compileItem(second)->getOutputFileNamePath(), 4), "\x7f"
                                                                     "ELF");
    const std::string stored =
        cache->getFilePath(Utils::makeCacheKey(key.clExeArgsHash, key.preProcFileHash));
    EXPECT_EQ(TestSupport::TempTree::read(stored),
              TestSupport::TempTree::read(compileItem(second)->getOutputFileNamePath()));
    EXPECT_EQ(cache->getEntryCount(), 1u);
    EXPECT_EQ(databaseRows(), 1u);
    EXPECT_TRUE(Poco::File(stored).exists());
}

TEST_F(BuilderCompileTest, UnderAStrictUmaskTheDirectoriesTheBuilderCreatesAre2770)
{
    // The hook (the building user) and the agent (its own account) both write
    // below the work directory, so a umask must not close it to the group.
    ScopedUmask strict(077);
    const std::string agentRoot = tree.path("agent");
    config->setString("builder.temporary_work_path", agentRoot + "/work-temp");
    start();
    BuildJobPtr job = hookJob();
    auto result = runHookJob(job, true);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->getExitStatus(), 0) << result->getOutput();
    const std::string object = compileItem(job)->getOutputFileNamePath();
    ASSERT_EQ(object.rfind(agentRoot, 0), 0u) << object;
    ASSERT_TRUE(Poco::File(object).exists());

    ASSERT_TRUE(waitFor([&] { return !privateCompileFolderLeft(agentRoot + "/work-temp"); }));
    std::vector<std::pair<std::string, unsigned>> directories;
    collectDirectories(agentRoot, directories);
    // The root, the work directory, the session's and the object's directories at least.
    EXPECT_GE(directories.size(), 4u);
    for (const auto& [path, mode] : directories)
        EXPECT_EQ(mode, 02770u) << path;
}

namespace Quarn::AgentTesting
{
// Another agent that answers a result and its object with anything but an
// acknowledgement gets them again, but only Builder::kDeliveryRounds times:
// then the result is not delivered and the tracker ends.
TEST_F(BuilderCompileTest, AResultThatIsNeverAcknowledgedIsSentAFewTimesThenGivenUp)
{
    start();
    BuildJobPtr job = hookJob();
    job->setInitiatingAgent(
        Utils::AgentIdentifier("other-host", "127.0.0.2", 5556, "9d6c1f0e-0d1a-4c39-8a43-3b1f2a6c7e11"));
    auto compile = compileItem(job);
    Quarn::TestSupport::setBuildStatus(*preProcessing(job), Utils::Build::Succeeded);
    compile->setSchedulingStatus(Utils::Build::ScheduledFromRemoteAgent);
    Quarn::TestSupport::setBuildStatus(*compile, Utils::Build::Succeeded);
    ASSERT_TRUE(builder->enqueueBuildJob(job, {1, false}));
    tree.write(compile->getOutputFileNamePath().substr(tree.root().size() + 1), "object bytes");

    Tracker tracker(*builder, job);
    int rounds = 0;
    while (auto result = tracker.result())
    {
        ++rounds;
        ASSERT_LE(rounds, Agent::Builder::kDeliveryRounds) << "sent again without end";
        EXPECT_TRUE(tracker.answerWith(*result, MsgBuildJobResult().toString()));
        if (rounds == Agent::Builder::kDeliveryRounds)
            break;
    }
    // The next round would wait a minute for its acknowledgement.
    ASSERT_TRUE(waitFor([&] { return tracker.isFinished(); }, 20)) << "no further round";
    tracker.join();
    EXPECT_EQ(rounds, Agent::Builder::kDeliveryRounds);
    EXPECT_EQ(compile->getClientResponseStatus(), Utils::Build::NotDelivered);
    EXPECT_TRUE(log.contains("never acknowledged"));
}
} // namespace Quarn::AgentTesting

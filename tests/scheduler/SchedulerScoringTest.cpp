// The scheduling passes and the scoring of agents, on a scheduler whose timer
// does not run: each test sets up the agents' slots, loads and cache entries,
// queues jobs and runs one pass itself.

#include "scheduler/Scheduler.h"
#include "support/ItemStates.h"
#include "support/LogCapture.h"
#include "support/SchedulingJobs.h"
#include "support/TempTree.h"
#include "utils/DefaultConfigTexts.h"
#include "utils/Messages/MsgSchedulerAgentRegister.h"
#include "utils/Messages/MsgSchedulerAgentRegisterResponse.h"

#include <Poco/AutoPtr.h>
#include <Poco/Util/MapConfiguration.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <thread>
#include <utility>
#include <vector>

using namespace Quarn;
using Utils::AgentPtr;
using Utils::Build::BuildJobPtr;

namespace
{
constexpr int kPreProcessingPass = 1;
constexpr int kCompilePass = 3;
constexpr Poco::UInt32 kQueueLengthBefore = 5;

// A scheduler that counts how often a pass gathered the cluster's statistics.
class CountingScheduler : public Scheduler::Scheduler
{
public:
    using Scheduler::scheduleQueuedJobs;
    using Scheduler::Scheduler;

    void getClusterSlotStats(Poco::UInt32& free, Poco::UInt32& busy, Poco::UInt32& minQueued,
                             Poco::UInt32& primable) override
    {
        ++statisticsGathered;
        Scheduler::getClusterSlotStats(free, busy, minQueued, primable);
    }

    // Runs `betweenItems` (once) after the first compile item of a pass was scored.
    bool scheduleCompileJobItem(Utils::Build::BuildJob& job, Utils::Build::BuildJobItemBase& item) override
    {
        const bool assigned = Scheduler::scheduleCompileJobItem(job, item);
        if (betweenItems)
            std::exchange(betweenItems, nullptr)();
        return assigned;
    }

    std::atomic<int> statisticsGathered{0};
    std::function<void()> betweenItems;
};

// One agent of a case. Its uuid sorts by its one-letter name.
struct AgentSetup
{
    char name;
    unsigned slots;
    unsigned busy = 0;
    unsigned load = 0; // pending items scheduled to or from it
    unsigned preProcPending = 0;
    unsigned preProcRunning = 0;
    bool cached = false;  // holds the job's result in its cache
    bool matching = true; // registered a build environment for the job
    bool online = true;
    unsigned preProcInSlots = 0; // of the running pre-processings, in a slot (of the free ones)
};

std::string uuidOf(char name)
{
    return std::string(8, name) + "-0000-4000-8000-000000000000";
}

class Cluster
{
public:
    explicit Cluster(const std::map<std::string, std::string>& settings = {})
        : config(new Poco::Util::MapConfiguration)
    {
        config->setString("cluster_secret_key", Utils::DEFAULT_CLUSTER_SECRET_KEY);
        for (const auto& [key, value] : settings)
            config->setString(key, value);
        scheduler = std::make_unique<CountingScheduler>(
            *config, cache, tree.path("cache"), Utils::Build::SchedulerIdentifier("sched", "127.0.0.1", 0));
    }

    AgentPtr add(const AgentSetup& setup)
    {
        Utils::AgentIdentifier identifier(std::string(1, setup.name) + "-host", "10.0.0.1", 5556, "127.0.0.1",
                                          nextPort++, uuidOf(setup.name));
        Utils::Messages::MsgSchedulerAgentRegister request(
            identifier, Utils::Messages::MsgSchedulerAgentRegister::StatusConnection, setup.slots,
            setup.matching ? TestSupport::matchingBuildEnvironments() : Utils::Build::BuildEnvironmentMap());
        Utils::Messages::MsgSchedulerAgentRegisterResponse response;
        scheduler->registerAgent(request, response);
        AgentPtr agent = scheduler->findAgent(uuidOf(setup.name));
        for (unsigned slot = 0; slot < setup.busy; ++slot)
            agent->assignBuildSlot("busy-job", std::to_string(slot), 3, "busy.cpp", "");
        for (unsigned slot = 0; slot < setup.preProcInSlots; ++slot)
            agent->assignBuildSlot("pre-proc-job", std::to_string(slot), 1, "pre.cpp", "");
        Utils::Build::BuildQueueStats stats;
        stats.getScheduledToLocalAgentStats().setPending(setup.load / 2);
        stats.getScheduledFromRemoteAgentStats().setPending(setup.load - setup.load / 2);
        stats.getPreProcessingStats().setPending(setup.preProcPending);
        stats.getPreProcessingStats().setRunning(setup.preProcRunning);
        agent->setBuildQueueStats(stats);
        agent->setBuildQueueLength(kQueueLengthBefore);
        agent->setOnline(setup.online);
        if (setup.cached)
        {
            Utils::CacheEntryMap entries;
            entries.emplace(uuidOf(setup.name),
                            std::make_shared<Utils::CacheEntry>(std::string(40, '1'), std::string(40, '2'),
                                                                uuidOf(setup.name), "a.cpp", 100, ""));
            cache.updateOrAddEntrys(entries);
        }
        return agent;
    }

    // A job of the agent whose compile item waits for an agent, queued; jobs
    // queue in the order they are made.
    BuildJobPtr queueCompileJob(char requester)
    {
        BuildJobPtr job = makeJob(requester);
        TestSupport::makeReadyForCompile(*job);
        scheduler->addBuildJobForScheduling(job);
        return job;
    }

    BuildJobPtr makeJob(char requester)
    {
        BuildJobPtr job =
            TestSupport::makeJob(Utils::AgentIdentifier("", "", 0, uuidOf(requester)), "source.cpp");
        job->setReceivedDateTime(Poco::DateTime(2025, 1, 1, 0, 0, jobsMade++));
        return job;
    }

    CountingScheduler& get() { return *scheduler; }

private:
    TestSupport::TempTree tree;
    Utils::Cache cache;
    Poco::AutoPtr<Poco::Util::MapConfiguration> config;
    std::unique_ptr<CountingScheduler> scheduler;
    Poco::UInt32 nextPort = 40000;
    int jobsMade = 0;
};

std::map<std::string, std::string> settingsOf(bool forceRemote, bool caching)
{
    return {{"scheduling_algorithm.force_scheduling_to_remote_agents", forceRemote ? "true" : "false"},
            {"cache.enabled", caching ? "true" : "false"}};
}

struct ScoringCase
{
    const char* title;
    std::vector<AgentSetup> agents;
    char requester;
    char winner;          // 0: nobody
    int schedulingStatus; // of the compile item afterwards
    bool forceRemote = false;
    bool caching = true;
    const char* primingMaxJobs = "10";
};

// The requester 'r' has no build slot (so it is never scored) unless a case lists it.
const std::vector<ScoringCase> kScoringCases = {
    {"the agent with more free slots wins", {{'a', 4, 2}, {'b', 4}, {'r', 0}}, 'r', 'b', 3},
    {"a load at priming_the_build_queue_max_jobs scores nothing",
     {{'a', 2, 0, 0}, {'b', 4, 0, 10}, {'r', 0}},
     'r',
     'a',
     3},
    {"a load just below priming scores free + 0.5 / load", {{'a', 4, 0, 9}, {'b', 3}, {'r', 0}}, 'r', 'a', 3},
    // A job is bound to a slot when the slot is free, never to a busy agent's queue.
    {"without a free slot no agent takes the item", {{'a', 2, 2, 3}, {'b', 2, 2, 1}, {'r', 0}}, 'r', 0, 0},
    {"without a free slot and load 0 an agent scores nothing", {{'a', 2, 2, 0}, {'r', 0}}, 'r', 0, 0},
    {"the busy requester takes no item of its own", {{'r', 2, 2}}, 'r', 0, 0},
    {"with priming_the_build_queue_max_jobs 0 a free slot still scores",
     {{'a', 2, 1}, {'r', 0}},
     'r',
     'a',
     3,
     false,
     true,
     "0"},
    {"the requester's halved score loses", {{'a', 4, 2}, {'r', 4}}, 'r', 'a', 3},
    {"the requester's halved score wins", {{'a', 4, 3}, {'r', 4}}, 'r', 'r', 2},
    {"forcing to remote agents zeroes the requester", {{'a', 4, 3}, {'r', 4}}, 'r', 'a', 3, true},
    {"forcing to remote agents with only the requester assigns nothing", {{'r', 4}}, 'r', 0, 0, true},
    {"pre-processing pending plus running above the slots scores nothing",
     {{'a', 4, 0, 0, 3, 2}, {'b', 4, 3}, {'r', 0}},
     'r',
     'b',
     3},
    {"pre-processing pending plus running equal to the slots keeps the score",
     {{'a', 4, 0, 0, 2, 2}, {'b', 4, 3}, {'r', 0}},
     'r',
     'a',
     3},
    // Two pre-processings run without a slot: they take a's two free slots first.
    {"pre-processings running without a slot take the free slots from the score",
     {{'a', 2, 0, 0, 0, 2}, {'b', 4, 3}, {'r', 0}},
     'r',
     'b',
     3},
    {"a pre-processing in a slot takes no other slot",
     {{'a', 3, 0, 0, 0, 1, false, true, true, 1}, {'b', 4, 3}, {'r', 0}},
     'r',
     'a',
     3},
    {"equal best scores: the later uuid wins", {{'a', 2}, {'b', 2}, {'r', 0}}, 'r', 'b', 3},
    {"an agent without a matching build environment is ignored",
     {{'a', 8, 0, 0, 0, 0, false, false}, {'b', 2, 1}, {'r', 0}},
     'r',
     'b',
     3},
    {"an offline agent is ignored",
     {{'a', 8, 0, 0, 0, 0, false, true, false}, {'b', 2, 1}, {'r', 0}},
     'r',
     'b',
     3},
    {"no agent with a matching build environment assigns nothing",
     {{'a', 8, 0, 0, 0, 0, false, false}, {'r', 0}},
     'r',
     0,
     0},
    {"the requester holding the result scores 1.0 above other holders",
     {{'a', 8, 0, 0, 0, 0, true}, {'r', 1, 0, 0, 0, 0, true}},
     'r',
     'r',
     2},
    {"a holder with two free slots (0.5) beats agents without the result",
     {{'a', 2, 0, 0, 0, 0, true}, {'b', 8}, {'r', 0}},
     'r',
     'a',
     3},
    {"a holder without a free slot (0.001) still wins",
     {{'a', 2, 2, 0, 0, 0, true}, {'b', 8}, {'r', 0}},
     'r',
     'a',
     3},
    {"a holder with one free slot scores 0.0 and full scoring decides",
     {{'a', 2, 1, 0, 0, 0, true}, {'b', 8}, {'r', 0}},
     'r',
     'b',
     3},
    {"forcing to remote agents with the requester the only holder: full scoring",
     {{'a', 4, 3}, {'r', 4, 0, 0, 0, 0, true}},
     'r',
     'a',
     3,
     true},
    {"an offline holder is no cache hit",
     {{'a', 2, 0, 0, 0, 0, true, true, false}, {'b', 1}, {'r', 0}},
     'r',
     'b',
     3},
    {"with caching disabled holders score like any agent",
     {{'a', 2, 0, 0, 0, 0, true}, {'b', 8}, {'r', 0}},
     'r',
     'b',
     3,
     false,
     false},
};
} // namespace

TEST(SchedulerScoring, EachCaseAssignsTheCompileItemToItsWinner)
{
    // Every log line of the scoring is formatted (a format fault fails the test).
    TestSupport::LogCapture log;
    for (const ScoringCase& test : kScoringCases)
    {
        SCOPED_TRACE(test.title);
        std::map<std::string, std::string> settings = settingsOf(test.forceRemote, test.caching);
        settings["scheduling_algorithm.priming_the_build_queue_max_jobs"] = test.primingMaxJobs;
        Cluster cluster(settings);
        for (const AgentSetup& setup : test.agents)
            cluster.add(setup);
        BuildJobPtr job = cluster.queueCompileJob(test.requester);

        cluster.get().scheduleQueuedJobItems(kCompilePass);

        EXPECT_EQ(TestSupport::compileItem(*job)->getSchedulingStatus(), test.schedulingStatus);
        if (!test.winner)
        {
            EXPECT_EQ(job->getAssignedAgent().getKey(), "");
            EXPECT_EQ(cluster.get().getSchedulingQueueLength(), 1u);
            EXPECT_EQ(cluster.get().getScheduledQueueLength(), 0u);
            continue;
        }
        EXPECT_EQ(job->getAssignedAgent().getKey(), uuidOf(test.winner));
        EXPECT_EQ(cluster.get().findAgent(uuidOf(test.winner))->getBuildQueueLength(),
                  kQueueLengthBefore + 1);
        EXPECT_EQ(cluster.get().getSchedulingQueueLength(), 0u);
        EXPECT_EQ(cluster.get().getScheduledQueueLength(), 1u);
    }
}

TEST(SchedulerScoring, TheScoresAndTheDecisionAreLogged)
{
    TestSupport::LogCapture log;
    Cluster cluster;
    cluster.add({'a', 2, 0, 0, 0, 0, false, false});
    // One of its slots goes to the pre-processing that runs without one.
    cluster.add({'b', 3, 0, 4, 1, 1});
    cluster.add({'r', 0});
    cluster.queueCompileJob('r');

    cluster.get().scheduleQueuedJobItems(kCompilePass);

    EXPECT_TRUE(log.contains("Ignoring Agent 'a-host' '10.0.0.1:5556' since no matching build environment"));
    EXPECT_TRUE(
        log.contains("Scheduling 'source.cpp' from '" + uuidOf('r') +
                     "' '127.0.0.1:40002'. Scores are b-host(1/3 slots, 4 pending, 1 pre-proc pending, 1 "
                     "pre-proc running)=2.125"));
    EXPECT_TRUE(
        log.contains("Scheduling request of 'source.cpp' from 'r-host' at '10.0.0.1:5556'. Assigned to "
                     "'b-host' at '10.0.0.1:5556'"));
}

TEST(SchedulerScoring, AnAgentWithoutTheBuildEnvironmentIsLoggedOncePerWaitingJob)
{
    TestSupport::LogCapture log;
    Cluster cluster;
    cluster.add({'a', 2, 0, 0, 0, 0, false, false});
    cluster.add({'b', 2, 0, 0, 0, 0, false, false});
    cluster.add({'r', 0});
    const auto logged = [&log](char agent)
    {
        return log.count("Ignoring Agent '" + std::string(1, agent) +
                         "-host' '10.0.0.1:5556' since no matching");
    };
    cluster.queueCompileJob('r');

    for (int pass = 0; pass < 5; ++pass)
        cluster.get().scheduleQueuedJobItems(kCompilePass);

    EXPECT_EQ(logged('a'), 1u);
    EXPECT_EQ(logged('b'), 1u);
    // Another job: once more for each agent, in the first of the passes.
    cluster.queueCompileJob('r');
    for (int pass = 0; pass < 3; ++pass)
        cluster.get().scheduleQueuedJobItems(kCompilePass);
    EXPECT_EQ(logged('a'), 2u);
    EXPECT_EQ(logged('b'), 2u);
    EXPECT_EQ(cluster.get().getSchedulingQueueLength(), 2u);
}

TEST(SchedulerScoring, TheWinnerTakesASlotForTheItemSoTheNextItemGoesElsewhere)
{
    Cluster cluster;
    cluster.add({'a', 2, 1});
    cluster.add({'b', 2, 0});
    cluster.add({'r', 0});
    BuildJobPtr first = cluster.queueCompileJob('r');
    BuildJobPtr second = cluster.queueCompileJob('r');

    cluster.get().scheduleQueuedJobItems(kCompilePass);

    // b (2.5) takes the first; then a (1.5) and b (1.5) tie and the later uuid wins again.
    EXPECT_EQ(first->getAssignedAgent().getKey(), uuidOf('b'));
    EXPECT_EQ(second->getAssignedAgent().getKey(), uuidOf('b'));
    EXPECT_EQ(cluster.get().findAgent(uuidOf('b'))->getNumFreeBuildSlots(), 0u);
    EXPECT_EQ(cluster.get().findAgent(uuidOf('b'))->getBuildQueueLength(), kQueueLengthBefore + 2);
}

struct SamePassCase
{
    const char* title;
    std::vector<AgentSetup> agents;
    std::vector<char> winners; // of the jobs queued in this order, all in one pass
};

TEST(SchedulerScoring, LaterItemsOfAPassSeeTheSlotsEarlierWinnersTook)
{
    const std::vector<SamePassCase> cases = {
        // a 2.5, b 1.5; then a 1.5 ties b 1.5 and the later uuid wins; then a 1.5, b 0.
        {"full scoring", {{'a', 2}, {'b', 1}, {'r', 0}}, {'a', 'b', 'a'}},
        // a holds the result with two free slots (0.5), then with one (0.0): full scoring.
        {"cache holder", {{'a', 2, 0, 0, 0, 0, true}, {'b', 8}, {'r', 0}}, {'a', 'b'}},
    };
    for (const SamePassCase& test : cases)
    {
        SCOPED_TRACE(test.title);
        Cluster cluster;
        for (const AgentSetup& setup : test.agents)
            cluster.add(setup);
        std::vector<BuildJobPtr> jobs;
        for (size_t number = 0; number < test.winners.size(); ++number)
            jobs.push_back(cluster.queueCompileJob('r'));

        cluster.get().scheduleQueuedJobItems(kCompilePass);

        for (size_t number = 0; number < jobs.size(); ++number)
            EXPECT_EQ(jobs[number]->getAssignedAgent().getKey(), uuidOf(test.winners[number])) << number;
    }
}

TEST(SchedulerScoring, AnAgentThatRegistersDuringAPassCompetesForTheRestOfIt)
{
    Cluster cluster;
    cluster.add({'a', 2});
    cluster.add({'r', 0});
    BuildJobPtr first = cluster.queueCompileJob('r');
    BuildJobPtr second = cluster.queueCompileJob('r');
    // The registration comes on a connection's thread, as an agent's would:
    // the pass's thread holds the scheduling queue's lock meanwhile.
    cluster.get().betweenItems = [&cluster] { std::thread([&cluster] { cluster.add({'c', 8}); }).join(); };

    cluster.get().scheduleQueuedJobItems(kCompilePass);

    EXPECT_EQ(first->getAssignedAgent().getKey(), uuidOf('a'));
    EXPECT_EQ(second->getAssignedAgent().getKey(), uuidOf('c'));
}

TEST(SchedulerScoring, ARequesterThatIsNotRegisteredLeavesTheItemUnscheduled)
{
    Cluster cluster;
    cluster.add({'a', 4});
    BuildJobPtr job = cluster.queueCompileJob('z');

    cluster.get().scheduleQueuedJobItems(kCompilePass);

    EXPECT_EQ(TestSupport::compileItem(*job)->getSchedulingStatus(), Utils::Build::Unscheduled);
    EXPECT_EQ(cluster.get().getSchedulingQueueLength(), 1u);
}

TEST(SchedulerScoring, ClusterSlotStatisticsCountEveryAgentOnlineOrNot)
{
    Cluster cluster;
    cluster.add({'a', 4, 1, 3});
    cluster.add({'b', 2, 2, 12});
    cluster.add({'c', 3, 0, 8, 0, 0, false, true, false});
    Poco::UInt32 free = 0, busy = 0, minQueued = 0, primable = 0;

    cluster.get().getClusterSlotStats(free, busy, minQueued, primable);

    EXPECT_EQ(busy, 3u);
    EXPECT_EQ(free, 6u);
    EXPECT_EQ(minQueued, 3u);
    EXPECT_EQ(primable, (10u - 3u) + (10u - 8u));
}

// ---- The walk over the scheduling queue -----------------------------------------

TEST(SchedulerScoring, AnEmptyQueueGathersNoStatistics)
{
    Cluster cluster;
    cluster.add({'a', 4});

    cluster.get().scheduleQueuedJobs();

    EXPECT_EQ(cluster.get().statisticsGathered.load(), 0);
}

TEST(SchedulerScoring, NoFreeSlotAndEveryLoadAtPrimingEndsThePassBeforeAnyItem)
{
    Cluster cluster;
    // A holder without a free slot would win with 0.001 if the pass looked at the item.
    cluster.add({'a', 2, 2, 10, 0, 0, true});
    cluster.add({'r', 0, 0, 10});
    BuildJobPtr job = cluster.queueCompileJob('r');

    cluster.get().scheduleQueuedJobItems(kCompilePass);

    EXPECT_EQ(cluster.get().statisticsGathered.load(), 1);
    EXPECT_EQ(job->getAssignedAgent().getKey(), "");
    EXPECT_EQ(cluster.get().getSchedulingQueueLength(), 1u);
}

struct WalkCase
{
    const char* title;
    std::vector<AgentSetup> agents;
    bool firstJobUnassignable; // its requester is not registered
    unsigned jobs;
    unsigned expectScheduled;
};

TEST(SchedulerScoring, ThePassWalksOnWhileFreeSlotsAndPrimableJobsAreLeft)
{
    const std::vector<WalkCase> cases = {
        {"one free slot: the walk ends after the first assignment", {{'a', 1}, {'r', 0, 0, 10}}, false, 3, 1},
        {"no free slot: a cache holder queues them, the count wraps and the walk goes on",
         {{'a', 2, 2, 0, 0, 0, true}, {'r', 0, 0, 10}},
         false,
         3,
         3},
        {"no free slot and no cache holder: the walk ends at the first job",
         {{'a', 2, 2}, {'r', 0, 0, 10}},
         false,
         3,
         0},
        {"no free slot and the first job unassigned: the walk ends there",
         {{'a', 2, 2}, {'r', 0, 0, 10}},
         true,
         3,
         0},
        {"free slots and the first job unassigned: the walk goes on",
         {{'a', 4}, {'r', 0, 0, 10}},
         true,
         3,
         2},
        // a holds the results, so without the end of the walk it would take jobs 2 and 3.
        {"no primable job and the first job unassigned: the walk ends there",
         {{'a', 4, 0, 10, 0, 0, true}, {'r', 0, 0, 10}},
         true,
         3,
         0},
    };
    for (const WalkCase& test : cases)
    {
        SCOPED_TRACE(test.title);
        Cluster cluster;
        for (const AgentSetup& setup : test.agents)
            cluster.add(setup);
        for (unsigned number = 0; number < test.jobs; ++number)
            cluster.queueCompileJob(number == 0 && test.firstJobUnassignable ? 'z' : 'r');

        cluster.get().scheduleQueuedJobItems(kCompilePass);

        EXPECT_EQ(cluster.get().getScheduledQueueLength(), test.expectScheduled);
        EXPECT_EQ(cluster.get().getSchedulingQueueLength(), test.jobs - test.expectScheduled);
    }
}

// ---- Free slots, reservations and queues ----------------------------------------

// Loads an agent reports in its status, as the registry stores them.
void reportLoad(const AgentPtr& agent, unsigned toLocal, unsigned fromRemote)
{
    Utils::Build::BuildQueueStats stats;
    stats.getScheduledToLocalAgentStats().setPending(toLocal);
    stats.getScheduledFromRemoteAgentStats().setPending(fromRemote);
    agent->setBuildQueueStats(stats);
}

// A status of the agent with `slots` slots, the first `busy` of them holding
// the items named (or compiles of their own), as the agent sends it.
Utils::Messages::MsgSchedulerAgentStatus statusOf(const AgentPtr& agent, unsigned slots, unsigned busy,
                                                  const std::vector<std::string>& items = {})
{
    Utils::Build::BuildSlotVector buildSlots;
    for (unsigned number = 0; number < slots; ++number)
    {
        auto slot = std::make_shared<Utils::Build::BuildSlot>(number);
        if (number < busy)
        {
            const std::string item = number < items.size() ? items[number] : "own-" + std::to_string(number);
            slot->set(number, "job-" + item, item, 3, "own.cpp", "");
        }
        buildSlots.push_back(slot);
    }
    return Utils::Messages::MsgSchedulerAgentStatus(agent->getAgentIdentifier(), Utils::MachineStats(),
                                                    buildSlots, 0, Utils::Build::BuildQueueStats(),
                                                    Utils::Build::BuildJobMap(), Utils::Build::BuildJobMap(),
                                                    Utils::CacheEntryMap(), Utils::CacheOperation());
}

TEST(SchedulerScoring, AnAgentWithoutAFreeSlotTakesNoItemUntilAStatusShowsOne)
{
    Cluster cluster;
    AgentPtr busy = cluster.add({'a', 2, 2});
    cluster.add({'r', 0, 0, 10});
    std::vector<BuildJobPtr> jobs;
    for (int number = 0; number < 5; ++number)
        jobs.push_back(cluster.queueCompileJob('r'));

    for (int pass = 0; pass < 3; ++pass)
        cluster.get().scheduleQueuedJobItems(kCompilePass);
    EXPECT_EQ(cluster.get().getScheduledQueueLength(), 0u);
    EXPECT_EQ(busy->getBuildQueueStats().getScheduledFromRemoteAgentStats().getPending(), 0u);

    // One slot frees: one item, the oldest, takes it; the rest wait.
    auto status = statusOf(busy, 2, 1);
    cluster.get().updateAgentStatus(status, busy);
    for (int pass = 0; pass < 3; ++pass)
        cluster.get().scheduleQueuedJobItems(kCompilePass);

    EXPECT_EQ(cluster.get().getScheduledQueueLength(), 1u);
    EXPECT_EQ(jobs.front()->getAssignedAgent().getKey(), uuidOf('a'));
    EXPECT_EQ(busy->getNumFreeBuildSlots(), 0u);
}

struct ReservationCase
{
    const char* title;
    bool showsTheItem;      // the agent's next status shows the item in a slot
    bool offeredAgain;      // the requester offers the item again (its hand-over failed)
    unsigned freeAfter;     // the agent's free slots once that status was taken
    unsigned freeAfterNext; // and after a later one that shows one compile of its own
};

TEST(SchedulerScoring, TheWinnersSlotStaysTheItemsUntilAStatusShowsItOrTheItemComesBack)
{
    const std::vector<ReservationCase> cases = {
        {"a status that does not show the item yet keeps its slot", false, false, 0, 0},
        {"a status that shows the item in a slot ends the reservation", true, false, 0, 1},
        {"the item offered again: its slot is free once the agent's status says so", false, true, 1, 1},
    };
    for (const ReservationCase& test : cases)
    {
        SCOPED_TRACE(test.title);
        Cluster cluster;
        AgentPtr agent = cluster.add({'a', 2, 1});
        AgentPtr requester = cluster.add({'r', 0});
        BuildJobPtr job = cluster.queueCompileJob('r');
        cluster.get().scheduleQueuedJobItems(kCompilePass);
        ASSERT_EQ(job->getAssignedAgent().getKey(), uuidOf('a'));
        const std::string item = TestSupport::compileItem(*job)->getUuid();
        if (test.offeredAgain)
        {
            BuildJobPtr again = cluster.makeJob('r');
            again->setUuid(job->getUuid());
            again->getBuildJobItems() = job->getBuildJobItems();
            auto offer = statusOf(requester, 0, 0);
            Utils::Build::addBuildJobToMap(offer.getBuildJobsForScheduling(), again);
            cluster.get().updateAgentStatus(offer, requester);
        }

        auto status = test.showsTheItem ? statusOf(agent, 2, 2, {"own-0", item}) : statusOf(agent, 2, 1);
        cluster.get().updateAgentStatus(status, agent);

        EXPECT_EQ(agent->getNumFreeBuildSlots(), test.freeAfter);
        auto later = statusOf(agent, 2, 1);
        cluster.get().updateAgentStatus(later, agent);
        EXPECT_EQ(agent->getNumFreeBuildSlots(), test.freeAfterNext);
        // A second item finds the slot as the statuses left it.
        BuildJobPtr next = cluster.queueCompileJob('r');
        cluster.get().scheduleQueuedJobItems(kCompilePass);
        EXPECT_EQ(next->getAssignedAgent().getKey(), test.freeAfterNext > 0 ? uuidOf('a') : "");
    }
}

TEST(SchedulerScoring, AnItemQueuedOnTheRequesterCountsAsScheduledToItself)
{
    Cluster cluster;
    // Only a cache holder takes an item without a free slot: its look-up needs none.
    AgentPtr requester = cluster.add({'r', 2, 2, 0, 0, 0, true});
    BuildJobPtr job = cluster.queueCompileJob('r');

    cluster.get().scheduleQueuedJobItems(kCompilePass);

    EXPECT_EQ(job->getAssignedAgent().getKey(), uuidOf('r'));
    EXPECT_EQ(requester->getBuildQueueStats().getScheduledToLocalAgentStats().getPending(), 1u);
    EXPECT_EQ(requester->getBuildQueueStats().getScheduledFromRemoteAgentStats().getPending(), 0u);
}

TEST(SchedulerScoring, ItemsOfOnePassGoOnlyToFreeSlots)
{
    Cluster cluster;
    cluster.add({'a', 2, 1});
    cluster.add({'b', 2, 2});
    cluster.add({'r', 0, 0, 10});
    std::vector<BuildJobPtr> jobs;
    for (int number = 0; number < 3; ++number)
        jobs.push_back(cluster.queueCompileJob('r'));

    cluster.get().scheduleQueuedJobItems(kCompilePass);

    EXPECT_EQ(jobs[0]->getAssignedAgent().getKey(), uuidOf('a'));
    EXPECT_EQ(jobs[1]->getAssignedAgent().getKey(), "");
    EXPECT_EQ(jobs[2]->getAssignedAgent().getKey(), "");
    EXPECT_EQ(cluster.get().getSchedulingQueueLength(), 2u);
}

// ---- What sending a job costs against building it at home -------------------------

struct SendingCostCase
{
    const char* title;
    double compileBytesPerSecond;  // the requester's own compiles (0: not measured)
    double transferBytesPerSecond; // its input files to a (0: not measured)
    char winner;
};

TEST(SchedulerScoring, AnAgentTheInputTravelsToMoreSlowlyThanTheRequesterCompilesIsLeftOut)
{
    const std::vector<SendingCostCase> cases = {
        {"a transfer slower than the requester's compiles: the requester builds it", 1e6, 1e5, 'r'},
        {"a transfer faster than the requester's compiles: a builds it", 1e6, 1e7, 'a'},
        {"no compile measured yet: a builds it", 0.0, 1e5, 'a'},
        {"no transfer to a measured yet: a builds it", 1e6, 0.0, 'a'},
    };
    for (const SendingCostCase& test : cases)
    {
        SCOPED_TRACE(test.title);
        TestSupport::LogCapture log;
        Cluster cluster;
        cluster.add({'a', 8});
        AgentPtr requester = cluster.add({'r', 2});
        auto status = statusOf(requester, 2, 0);
        Utils::Messages::HandOverRates rates;
        rates.compileBytesPerSecond = test.compileBytesPerSecond;
        if (test.transferBytesPerSecond > 0.0)
            rates.transferBytesPerSecond[uuidOf('a')] = test.transferBytesPerSecond;
        status.setHandOverRates(rates);
        cluster.get().updateAgentStatus(status, requester);
        BuildJobPtr job = cluster.queueCompileJob('r');

        cluster.get().scheduleQueuedJobItems(kCompilePass);

        EXPECT_EQ(job->getAssignedAgent().getKey(), uuidOf(test.winner));
        EXPECT_EQ(log.contains("a-host(sending costs more than building at home)"), test.winner == 'r');
    }
}

// ---- Offers whose pre-processing has not succeeded ------------------------------

struct PreProcessingCase
{
    const char* title;
    AgentSetup requester;
    bool registered;
    Utils::Build::BuildStatus preProcessingStatus;
    Utils::Build::SchedulingStatus schedulingStatus;
    bool slotHeldForThePair; // an earlier offer of the same item took a slot
    bool assigned;
};

// An agent offers a job only once its pre-processing succeeded: the scheduler
// has no pass for pre-processing items and assigns none of these.
TEST(SchedulerScoring, AnOfferWhosePreProcessingHasNotSucceededIsNeverAssigned)
{
    const std::vector<PreProcessingCase> cases = {
        {"running and unscheduled",
         {'r', 2},
         true,
         Utils::Build::Running,
         Utils::Build::Unscheduled,
         false,
         false},
        {"still pending: not handed out",
         {'r', 2},
         true,
         Utils::Build::Pending,
         Utils::Build::Unscheduled,
         false,
         false},
        {"already notified: passed over",
         {'r', 2},
         true,
         Utils::Build::Running,
         Utils::Build::NotifiedSchedulerWaiting,
         false,
         false},
        {"no free slot: stays",
         {'r', 2, 2},
         true,
         Utils::Build::Running,
         Utils::Build::Unscheduled,
         false,
         false},
        {"requester not registered: stays",
         {'r', 2},
         false,
         Utils::Build::Running,
         Utils::Build::Unscheduled,
         false,
         false},
        {"offered again while its slot is held",
         {'r', 1},
         true,
         Utils::Build::Running,
         Utils::Build::Unscheduled,
         true,
         false},
    };
    for (const PreProcessingCase& test : cases)
    {
        SCOPED_TRACE(test.title);
        Cluster cluster;
        cluster.add({'a', 8});
        AgentPtr requester = test.registered ? cluster.add(test.requester) : nullptr;
        BuildJobPtr job = cluster.makeJob('r');
        auto item = TestSupport::preProcessingItem(*job);
        Quarn::TestSupport::setBuildStatus(*item, test.preProcessingStatus);
        item->setSchedulingStatus(test.schedulingStatus);
        if (test.slotHeldForThePair)
            requester->assignBuildSlot(job->getUuid(), item->getUuid(), job->getBuildType(),
                                       job->getCppFile(), uuidOf('r'));
        cluster.get().addBuildJobForScheduling(job);

        cluster.get().scheduleQueuedJobs();

        EXPECT_EQ(cluster.get().getScheduledQueueLength(), test.assigned ? 1u : 0u);
        EXPECT_EQ(job->getAssignedAgent().getKey(), test.assigned ? uuidOf('r') : "");
        EXPECT_EQ(item->getSchedulingStatus(),
                  test.assigned ? Utils::Build::ScheduledToLocalAgent : test.schedulingStatus);
        // The compile item behind a running pre-processing is never scored.
        EXPECT_EQ(TestSupport::compileItem(*job)->getSchedulingStatus(), Utils::Build::Unscheduled);
        if (test.assigned)
        {
            EXPECT_EQ(requester->getBuildQueueLength(), kQueueLengthBefore + 1);
            EXPECT_EQ(requester->getNumFreeBuildSlots(), test.requester.slots - 1);
        }
    }
}

TEST(SchedulerScoring, AnOfferWhosePreProcessingRunsWaitsUnassignedAndLeavesWithItsRequester)
{
    Cluster cluster;
    AgentPtr requester = cluster.add({'r', 2});
    BuildJobPtr job = cluster.makeJob('r');
    Quarn::TestSupport::setBuildStatus(*TestSupport::preProcessingItem(*job), Utils::Build::Running);
    cluster.get().addBuildJobForScheduling(job);
    cluster.get().scheduleQueuedJobs();
    EXPECT_EQ(job->getAssignedAgent().getKey(), "");
    EXPECT_EQ(cluster.get().getSchedulingQueueLength(), 1u);

    cluster.get().unscheduleAgentJobs(*requester);
    EXPECT_EQ(cluster.get().getScheduledQueueLength(), 0u);
    EXPECT_EQ(cluster.get().getSchedulingQueueLength(), 1u);
    // Once the requester's record is gone, the job goes with its other jobs.
    cluster.get().deregisterAgent(requester);
    EXPECT_EQ(cluster.get().getSchedulingQueueLength(), 0u);
}

// A priming queue of 0 asks for no queue beyond the free slots: each job goes
// to a free slot, none to a busy agent's queue, and a job that cannot be placed
// keeps none behind it waiting.
TEST(SchedulerScoring, WithAPrimingQueueOfZeroJobsGoOnlyToFreeSlots)
{
    Cluster cluster(
        std::map<std::string, std::string>{{"scheduling_algorithm.priming_the_build_queue_max_jobs", "0"}});
    cluster.add({'a', 2, 1});
    cluster.add({'b', 1, 1});
    cluster.add({'r', 0});
    BuildJobPtr unplaceable = cluster.queueCompileJob('z'); // its requester is not registered
    std::vector<BuildJobPtr> jobs;
    for (int number = 0; number < 3; ++number)
        jobs.push_back(cluster.queueCompileJob('r'));

    cluster.get().scheduleQueuedJobItems(kCompilePass);

    EXPECT_EQ(jobs[0]->getAssignedAgent().getKey(), uuidOf('a')) << "a's one free slot";
    EXPECT_EQ(jobs[1]->getAssignedAgent().getKey(), "") << "no queue at a busy agent";
    EXPECT_EQ(jobs[2]->getAssignedAgent().getKey(), "");
    EXPECT_EQ(unplaceable->getAssignedAgent().getKey(), "");
    EXPECT_EQ(cluster.get().getSchedulingQueueLength(), 3u);

    // A slot that frees takes the next job.
    cluster.get().findAgent(uuidOf('b'))->setBuildSlots({std::make_shared<Utils::Build::BuildSlot>(0)});
    cluster.get().scheduleQueuedJobItems(kCompilePass);
    EXPECT_EQ(jobs[1]->getAssignedAgent().getKey(), uuidOf('b'));
    EXPECT_EQ(jobs[2]->getAssignedAgent().getKey(), "");
}

// Jobs offered by scripted agents over real TCP, scheduled by the running timer
// and delivered on the requester's assignment long-poll.

#include "SchedulerServer.h"
#include "support/ItemStates.h"
#include "support/LogCapture.h"
#include "support/SchedulingJobs.h"
#include "support/ScriptedAgent.h"
#include "support/ScriptedMonitor.h"

#include <gtest/gtest.h>

using namespace Quarn;
using namespace Quarn::SchedulerTest;
using TestSupport::ScriptedAgent;
using TestSupport::ScriptedMonitor;
using Utils::Build::BuildJobPtr;

namespace
{
const std::string kUuidR = "11111111-1111-4111-8111-111111111111";
const std::string kUuidA = "22222222-2222-4222-8222-222222222222";
const std::string kUuidB = "33333333-3333-4333-8333-333333333333";

// An agent that can build the scripted agents' jobs.
std::unique_ptr<ScriptedAgent> makeAgent(SchedulerServer& server, const std::string& uuid, unsigned slots)
{
    auto agent = std::make_unique<ScriptedAgent>(server.port(), uuid, "host-" + uuid.substr(0, 1), slots);
    agent->setBuildEnvironments(TestSupport::matchingBuildEnvironments());
    return agent;
}

bool offer(ScriptedAgent& agent, const BuildJobPtr& job)
{
    auto status = agent.makeStatus();
    Utils::Build::addBuildJobToMap(status.getBuildJobsForScheduling(), job);
    return agent.sendStatus(status);
}

// What the agent's long-poll delivered until the job arrived (and, when asked,
// a cache operation): the delivered copy of the job, or null.
struct Delivery
{
    BuildJobPtr job;
    int cacheOperationId = 0;
};

Delivery awaitJob(ScriptedAgent& agent, const std::string& jobUuid, bool withCacheOperation = false)
{
    Delivery delivery;
    while (!delivery.job || (withCacheOperation && delivery.cacheOperationId == 0))
    {
        auto response = agent.nextAssignment();
        if (!response)
            return Delivery();
        if (response->getAgentCacheOperation().getCacheOperationId() != 0)
            delivery.cacheOperationId = response->getAgentCacheOperation().getCacheOperationId();
        for (const auto& [key, job] : response->getScheduledBuildJobs())
            if (job->getUuid() == jobUuid)
                delivery.job = job;
    }
    return delivery;
}
} // namespace

TEST(SchedulerAssignment, AJobWhosePreProcessingSucceededReachesTheRequestersLongPollAndLeavesTheQueues)
{
    struct Case
    {
        const char* title;
        unsigned otherAgentSlots; // 0: the requester is alone
        std::string winner;
        int schedulingStatus;
    };
    for (const Case& test : {Case{"alone, the requester builds it", 0, kUuidR, 2},
                             Case{"an agent with more free slots builds it", 8, kUuidA, 3}})
    {
        SCOPED_TRACE(test.title);
        SchedulerServer server;
        auto requester = makeAgent(server, kUuidR, 4);
        ASSERT_EQ(requester->registerStatusConnection(), 0);
        ASSERT_EQ(requester->openAssignmentConnection(), 0);
        std::unique_ptr<ScriptedAgent> other;
        if (test.otherAgentSlots)
        {
            other = makeAgent(server, kUuidA, test.otherAgentSlots);
            ASSERT_EQ(other->registerStatusConnection(), 0);
        }
        BuildJobPtr job = requester->makeJob("offered.cpp");
        TestSupport::makeReadyForCompile(*job);
        ASSERT_TRUE(offer(*requester, job));

        Delivery delivery = awaitJob(*requester, job->getUuid());

        ASSERT_TRUE(delivery.job);
        EXPECT_EQ(delivery.job->getAssignedAgent().getKey(), test.winner);
        EXPECT_EQ(TestSupport::compileItem(*delivery.job)->getSchedulingStatus(), test.schedulingStatus);
        EXPECT_TRUE(eventually([&] { return server.get().getScheduledQueueLength() == 0; }));
        EXPECT_EQ(server.get().getSchedulingQueueLength(), 0u);
    }
}

// An agent offers a job only once its pre-processing succeeded: an offer whose
// pre-processing still runs is assigned to nobody and never delivered.
TEST(SchedulerAssignment, AnOfferWhosePreProcessingStillRunsIsNeverDelivered)
{
    TestSupport::LogCapture log;
    SchedulerServer server;
    auto requester = makeAgent(server, kUuidR, 2);
    ASSERT_EQ(requester->registerStatusConnection(), 0);
    ASSERT_EQ(requester->openAssignmentConnection(), 0);
    // The long-poll's first look found nothing and waits.
    ASSERT_TRUE(eventually([&] { return log.contains("Checking for Scheduled/Cancelling Jobs to send"); }));
    BuildJobPtr job = requester->makeJob("preprocessing.cpp");
    Quarn::TestSupport::setBuildStatus(*TestSupport::preProcessingItem(*job), Utils::Build::Running);
    ASSERT_TRUE(offer(*requester, job));
    ASSERT_TRUE(eventually([&] { return server.get().getSchedulingQueueLength() == 1; }));

    // A wake-up of the long-poll finds nothing of it to deliver.
    ScriptedMonitor monitor(server.port());
    ASSERT_TRUE(monitor.cacheCommand(Utils::CacheOperation(5, kUuidR)));
    auto response = requester->nextAssignment();
    ASSERT_TRUE(response);
    EXPECT_TRUE(response->getScheduledBuildJobs().empty());
    EXPECT_EQ(server.get().getScheduledQueueLength(), 0u);
    EXPECT_EQ(server.get().getSchedulingQueueLength(), 1u);
    Utils::AgentPtr agent = server.get().findAgent(kUuidR);
    ASSERT_TRUE(agent);
    EXPECT_EQ(agent->getBuildQueueLength(), 0u);
}

TEST(SchedulerAssignment, AJobWaitingForAnAgentThatLeftGoesBackToSchedulingAndToAnotherAgent)
{
    SchedulerServer server;
    // The requester has no long-poll yet, so its assigned job waits in the scheduled queue.
    auto requester = makeAgent(server, kUuidR, 1);
    ASSERT_EQ(requester->registerStatusConnection(), 0);
    auto leaving = makeAgent(server, kUuidA, 4);
    ASSERT_EQ(leaving->registerStatusConnection(), 0);
    BuildJobPtr job = requester->makeJob("waiting.cpp");
    TestSupport::makeReadyForCompile(*job);
    ASSERT_TRUE(offer(*requester, job));
    ASSERT_TRUE(eventually([&] { return server.get().getScheduledQueueLength() == 1; }));

    auto staying = makeAgent(server, kUuidB, 4);
    ASSERT_EQ(staying->registerStatusConnection(), 0);
    leaving->statusConnection().close();
    ASSERT_TRUE(eventually([&] { return !server.get().findAgent(kUuidA); }));
    ASSERT_EQ(requester->openAssignmentConnection(), 0);

    Delivery delivery = awaitJob(*requester, job->getUuid());

    ASSERT_TRUE(delivery.job);
    EXPECT_EQ(delivery.job->getAssignedAgent().getKey(), kUuidB);
    EXPECT_EQ(TestSupport::compileItem(*delivery.job)->getSchedulingStatus(),
              Utils::Build::ScheduledToRemoteAgent);
    EXPECT_TRUE(eventually([&] { return server.get().getScheduledQueueLength() == 0; }));
    EXPECT_EQ(server.get().getSchedulingQueueLength(), 0u);
}

TEST(SchedulerAssignment, AnAgentThatLeavesTakesItsOfferedScheduledAndCancellingEntriesWithIt)
{
    struct Case
    {
        const char* title;
        bool fallsSilent; // otherwise it closes its connection
    };
    for (const Case& test : {Case{"it closes its connection", false}, Case{"it falls silent", true}})
    {
        SCOPED_TRACE(test.title);
        SchedulerServer server(std::map<std::string, std::string>{
            {"agent_online_timeout_seconds", test.fallsSilent ? "4" : "30"}});
        // Neither agent has a long-poll open: what is scheduled for them stays queued.
        auto leaving = makeAgent(server, kUuidA, 1);
        ASSERT_EQ(leaving->registerStatusConnection(), 0);
        auto staying = makeAgent(server, kUuidB, 8);
        ASSERT_EQ(staying->registerStatusConnection(), 0);

        // Scheduled: its compile item goes to the agent with more free slots.
        BuildJobPtr scheduled = leaving->makeJob("scheduled.cpp");
        TestSupport::makeReadyForCompile(*scheduled);
        ASSERT_TRUE(offer(*leaving, scheduled));
        ASSERT_TRUE(eventually([&] { return server.get().getScheduledQueueLength() == 1; }));
        // Offered: its pre-processing has not begun, so no pass hands anything out.
        ASSERT_TRUE(offer(*leaving, leaving->makeJob("offered.cpp")));
        ASSERT_TRUE(eventually([&] { return server.get().getSchedulingQueueLength() == 1; }));
        // Cancelling: a job of the staying agent that the leaving one builds.
        auto cancel = staying->makeStatus();
        BuildJobPtr cancelled = staying->makeJob("cancelled.cpp");
        cancelled->setAssignedAgent(leaving->identifier());
        Utils::Build::addBuildJobToMap(cancel.getBuildJobsForCancelling(), cancelled);
        ASSERT_TRUE(staying->sendStatus(cancel));
        ASSERT_TRUE(eventually([&] { return server.get().getCancellingQueueLength() == 1; }));

        if (!test.fallsSilent)
            leaving->statusConnection().close();

        EXPECT_TRUE(eventually(
            [&]
            {
                return server.get().getSchedulingQueueLength() == 0 &&
                       server.get().getScheduledQueueLength() == 0 &&
                       server.get().getCancellingQueueLength() == 0;
            }));
        EXPECT_TRUE(eventually([&] { return !server.get().findAgent(kUuidA); }));
    }
}

TEST(SchedulerAssignment, AnAgentsNextJobTakesItsFreedSlotAtOnceWhenTheAgentOfTheJobAtTheHeadLeft)
{
    SchedulerServer server;
    // At the head of the queue: a job that no agent has the build environment for.
    auto leaving = makeAgent(server, kUuidA, 0);
    ASSERT_EQ(leaving->registerStatusConnection(), 0);
    BuildJobPtr unbuildable = leaving->makeJob("unbuildable.cpp");
    unbuildable->setVisualStudioVersion("15.0");
    TestSupport::makeReadyForCompile(*unbuildable);
    ASSERT_TRUE(offer(*leaving, unbuildable));
    ASSERT_TRUE(eventually([&] { return server.get().getSchedulingQueueLength() == 1; }));
    // The only build slot of the cluster is busy.
    auto busy = makeAgent(server, kUuidB, 1);
    ASSERT_EQ(busy->registerStatusConnection(), 0);
    auto status = busy->makeStatus();
    status.getBuildSlots().front()->setBuildJobUuid("busy-job");
    ASSERT_TRUE(busy->sendStatus(status));
    ASSERT_TRUE(eventually([&] { return server.get().getClusterSlotCount() == 1; }));

    leaving->statusConnection().close();
    ASSERT_TRUE(eventually([&] { return !server.get().findAgent(kUuidA); }));
    BuildJobPtr next = busy->makeJob("next.cpp");
    TestSupport::makeReadyForCompile(*next);
    // Its slot freed meanwhile.
    auto offerNext = busy->makeStatus();
    Utils::Build::addBuildJobToMap(offerNext.getBuildJobsForScheduling(), next);
    ASSERT_TRUE(busy->sendStatus(offerNext));

    // Assigned to the agent (it has no long-poll, so the job waits to be sent).
    EXPECT_TRUE(eventually(
        [&] {
            return server.get().getScheduledQueueLength() == 1 &&
                   server.get().getSchedulingQueueLength() == 0;
        }));
}

TEST(SchedulerAssignment, AnAgentWhoseHandOversFailOrWhoseWorkSpaceIsFullGetsNoOtherAgentsJob)
{
    using Report = Utils::Messages::HandOverReport;
    const Report failed{kUuidA, false};
    const Report completed{kUuidA, true};
    const Report unreachable{kUuidA, false, true};
    const struct
    {
        const char* title;
        Utils::Messages::HandOverReports reports; // in the requester's status
        bool fullWorkSpace;                       // in the other agent's status
        std::string winner;
    } cases[] = {
        {"two failures in a row leave it in", {failed, failed}, false, kUuidA},
        {"the third in a row leaves it out", {failed, failed, failed}, false, kUuidR},
        {"a completed job takes it back in", {failed, failed, failed, completed}, false, kUuidA},
        {"one it could not be reached for leaves it out at once", {unreachable}, false, kUuidR},
        {"a full work space leaves it out", {}, true, kUuidR},
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.title);
        SchedulerServer server;
        auto requester = makeAgent(server, kUuidR, 4);
        ASSERT_EQ(requester->registerStatusConnection(), 0);
        ASSERT_EQ(requester->openAssignmentConnection(), 0);
        auto other = makeAgent(server, kUuidA, 8);
        ASSERT_EQ(other->registerStatusConnection(), 0);
        auto otherStatus = other->makeStatus();
        otherStatus.setWorkSpaceFull(test.fullWorkSpace);
        // A mark that shows once the scheduler took the status in (no score reads it).
        otherStatus.getBuildQueueStats().incrementUnscheduled();
        ASSERT_TRUE(other->sendStatus(otherStatus));
        ASSERT_TRUE(eventually(
            [&]
            {
                Utils::AgentPtr agent = server.get().findAgent(kUuidA);
                return agent && agent->getBuildQueueStats().getUnscheduled() == 1;
            }));

        BuildJobPtr job = requester->makeJob("handed.cpp");
        TestSupport::makeReadyForCompile(*job);
        auto status = requester->makeStatus();
        status.setHandOvers(test.reports);
        Utils::Build::addBuildJobToMap(status.getBuildJobsForScheduling(), job);
        ASSERT_TRUE(requester->sendStatus(status));

        Delivery delivery = awaitJob(*requester, job->getUuid());
        ASSERT_TRUE(delivery.job);
        EXPECT_EQ(delivery.job->getAssignedAgent().getKey(), test.winner);
    }
}

// Two machines that cannot reach each other: the one that failed to reach the
// other sends its jobs elsewhere, while a third agent's job still goes to the
// agent it could not reach (the failure is the pair's, not the agent's).
TEST(SchedulerAssignment, AnAgentOneRequesterCannotReachStillGetsTheJobsOfTheOthers)
{
    using Report = Utils::Messages::HandOverReport;
    SchedulerServer server;
    auto requester = makeAgent(server, kUuidR, 1);
    ASSERT_EQ(requester->registerStatusConnection(), 0);
    ASSERT_EQ(requester->openAssignmentConnection(), 0);
    auto third = makeAgent(server, kUuidB, 1);
    ASSERT_EQ(third->registerStatusConnection(), 0);
    ASSERT_EQ(third->openAssignmentConnection(), 0);
    auto other = makeAgent(server, kUuidA, 8);
    ASSERT_EQ(other->registerStatusConnection(), 0);
    ASSERT_TRUE(other->sendStatus(other->makeStatus()));
    ASSERT_TRUE(eventually([&] { return server.get().findAgent(kUuidA) != nullptr; }));

    // The requester reports that it could not reach the other agent, with its next job.
    BuildJobPtr job = requester->makeJob("unreached.cpp");
    TestSupport::makeReadyForCompile(*job);
    auto status = requester->makeStatus();
    status.setHandOvers({Report{kUuidA, false, true}});
    Utils::Build::addBuildJobToMap(status.getBuildJobsForScheduling(), job);
    ASSERT_TRUE(requester->sendStatus(status));
    Delivery delivery = awaitJob(*requester, job->getUuid());
    ASSERT_TRUE(delivery.job);
    EXPECT_NE(delivery.job->getAssignedAgent().getKey(), kUuidA) << "the requester's job goes elsewhere";

    BuildJobPtr thirdsJob = third->makeJob("reached.cpp");
    TestSupport::makeReadyForCompile(*thirdsJob);
    auto thirdsStatus = third->makeStatus();
    Utils::Build::addBuildJobToMap(thirdsStatus.getBuildJobsForScheduling(), thirdsJob);
    ASSERT_TRUE(third->sendStatus(thirdsStatus));
    Delivery thirdsDelivery = awaitJob(*third, thirdsJob->getUuid());
    ASSERT_TRUE(thirdsDelivery.job);
    EXPECT_EQ(thirdsDelivery.job->getAssignedAgent().getKey(), kUuidA) << "everybody else still sends to it";
}

// ---- A job waits for a free slot, and takes the first that frees ------------------

namespace
{
// A status of the agent whose first `busy` slots hold compiles (the items
// named, or ones of their own).
Utils::Messages::MsgSchedulerAgentStatus statusWithBusySlots(ScriptedAgent& agent, unsigned busy,
                                                             const std::vector<std::string>& items = {})
{
    auto status = agent.makeStatus();
    for (unsigned number = 0; number < busy; ++number)
    {
        const std::string item = number < items.size() ? items[number] : "running-" + std::to_string(number);
        status.getBuildSlots()[number]->set(number, "job-" + item, item, 3, "running.cpp", "");
    }
    return status;
}

// Offers the job in a status whose one slot is busy.
bool offerWhileBusy(ScriptedAgent& agent, const BuildJobPtr& job)
{
    auto status = statusWithBusySlots(agent, 1);
    Utils::Build::addBuildJobToMap(status.getBuildJobsForScheduling(), job);
    return agent.sendStatus(status);
}
// A requester and two other agents of one slot each. registerAll registers
// them with every slot busy and opens the requester's assignment long-poll (a
// fatal test failure otherwise).
struct BusyOneSlotAgents
{
    void registerAll()
    {
        for (ScriptedAgent* agent : {requester.get(), first.get(), second.get()})
        {
            ASSERT_EQ(agent->registerStatusConnection(), 0);
            ASSERT_TRUE(agent->sendStatus(statusWithBusySlots(*agent, 1)));
        }
        ASSERT_EQ(requester->openAssignmentConnection(), 0);
    }

    SchedulerServer server;
    std::unique_ptr<ScriptedAgent> requester = makeAgent(server, kUuidR, 1);
    std::unique_ptr<ScriptedAgent> first = makeAgent(server, kUuidA, 1);
    std::unique_ptr<ScriptedAgent> second = makeAgent(server, kUuidB, 1);
};
// The requester offers a job while every slot is busy, then the second agent's
// slot frees: what the requester hears (the job, assigned to that agent).
Delivery offerUntilTheSecondAgentsSlotFrees(BusyOneSlotAgents& agents, const BuildJobPtr& job)
{
    TestSupport::makeReadyForCompile(*job);
    if (!offerWhileBusy(*agents.requester, job) ||
        !eventually([&] { return agents.server.get().getSchedulingQueueLength() == 1; }) ||
        !agents.second->sendStatus(statusWithBusySlots(*agents.second, 0)))
        return Delivery{};
    return awaitJob(*agents.requester, job->getUuid());
}
} // namespace

TEST(SchedulerAssignment, AJobWaitsForAFreeSlotAndGoesToTheAgentWhoseSlotFreesFirst)
{
    for (const std::string& freesFirst : {kUuidA, kUuidB})
    {
        SCOPED_TRACE(freesFirst);
        BusyOneSlotAgents agents;
        agents.registerAll();
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        BuildJobPtr job = agents.requester->makeJob("waiting.cpp");
        TestSupport::makeReadyForCompile(*job);
        ASSERT_TRUE(offerWhileBusy(*agents.requester, job));
        // Offered while every slot is busy: it waits in the scheduling queue.
        ASSERT_TRUE(eventually([&] { return agents.server.get().getSchedulingQueueLength() == 1; }));

        ScriptedAgent& freed = freesFirst == kUuidA ? *agents.first : *agents.second;
        ASSERT_TRUE(freed.sendStatus(statusWithBusySlots(freed, 0)));

        // The first assignment the requester hears of names the agent whose slot freed.
        Delivery delivery = awaitJob(*agents.requester, job->getUuid());
        ASSERT_TRUE(delivery.job);
        EXPECT_EQ(delivery.job->getAssignedAgent().getKey(), freesFirst);
        EXPECT_EQ(TestSupport::compileItem(*delivery.job)->getSchedulingStatus(),
                  Utils::Build::ScheduledToRemoteAgent);
    }
}

TEST(SchedulerAssignment, ASlotAJobIsOnItsWayToTakesNoSecondJobUntilTheAgentsStatusShowsIt)
{
    TestSupport::LogCapture log;
    BusyOneSlotAgents agents;
    agents.registerAll();
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    BuildJobPtr early = agents.requester->makeJob("early.cpp");
    Delivery delivered = offerUntilTheSecondAgentsSlotFrees(agents, early);
    ASSERT_TRUE(delivered.job);
    ASSERT_EQ(delivered.job->getAssignedAgent().getKey(), kUuidB);

    // The job has not reached b yet: b's next status still shows its slot free.
    // (Its succeeded count marks it: the record takes it after the slots.)
    auto stillFree = statusWithBusySlots(*agents.second, 0);
    stillFree.getBuildQueueStats().getCompilingStats().setSucceeded(42);
    ASSERT_TRUE(agents.second->sendStatus(stillFree));
    ASSERT_TRUE(eventually(
        [&]
        {
            Utils::AgentPtr agent = agents.server.get().findAgent(kUuidB);
            return agent && agent->getBuildQueueStats().getCompilingStats().getSucceeded() == 42;
        }));
    EXPECT_EQ(agents.server.get().findAgent(kUuidB)->getNumFreeBuildSlots(), 0u);
    log.clear();
    BuildJobPtr late = agents.requester->makeJob("late.cpp");
    TestSupport::makeReadyForCompile(*late);
    ASSERT_TRUE(offerWhileBusy(*agents.requester, late));
    // A pass scored it after that status, and left it waiting.
    ASSERT_TRUE(eventually([&] { return log.contains("Scheduling 'late.cpp' from '" + kUuidR); }));
    EXPECT_EQ(agents.server.get().getSchedulingQueueLength(), 1u);
    // Once b's status shows the first job in its slot, and a's slot frees, the
    // second goes to a.
    const std::string earlyItem = TestSupport::compileItem(*early)->getUuid();
    ASSERT_TRUE(agents.second->sendStatus(statusWithBusySlots(*agents.second, 1, {earlyItem})));
    ASSERT_TRUE(agents.first->sendStatus(statusWithBusySlots(*agents.first, 0)));
    Delivery lateDelivery = awaitJob(*agents.requester, late->getUuid());
    ASSERT_TRUE(lateDelivery.job);
    EXPECT_EQ(lateDelivery.job->getAssignedAgent().getKey(), kUuidA);
}

TEST(SchedulerAssignment, AJobItsRequesterTakesBackFreesTheSlotKeptForItAtOnce)
{
    TestSupport::LogCapture log;
    BusyOneSlotAgents agents;
    agents.registerAll();
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    Delivery delivered = offerUntilTheSecondAgentsSlotFrees(agents, agents.requester->makeJob("refused.cpp"));
    ASSERT_TRUE(delivered.job);
    ASSERT_EQ(delivered.job->getAssignedAgent().getKey(), kUuidB);

    // b refused the job and the requester builds it itself; b's slot is kept
    // for it, so the next job waits.
    BuildJobPtr next = agents.requester->makeJob("next.cpp");
    TestSupport::makeReadyForCompile(*next);
    log.clear();
    ASSERT_TRUE(offerWhileBusy(*agents.requester, next));
    ASSERT_TRUE(eventually([&] { return log.contains("Scheduling 'next.cpp' from '" + kUuidR); }));
    EXPECT_EQ(agents.server.get().getSchedulingQueueLength(), 1u);
    // The requester's next status tells that the job is cancelled on b: the
    // next job takes b's slot at once.
    Quarn::TestSupport::setBuildStatus(*TestSupport::compileItem(*delivered.job), Utils::Build::Cancelling);
    auto givenBack = statusWithBusySlots(*agents.requester, 1);
    Utils::Build::addBuildJobToMap(givenBack.getBuildJobsForCancelling(), delivered.job);
    ASSERT_TRUE(agents.requester->sendStatus(givenBack));
    Delivery nextDelivery = awaitJob(*agents.requester, next->getUuid());
    ASSERT_TRUE(nextDelivery.job);
    EXPECT_EQ(nextDelivery.job->getAssignedAgent().getKey(), kUuidB);
}

TEST(SchedulerAssignment, ARequesterThatLeavesFreesTheSlotsKeptForItsJobsOnOtherAgentsAtOnce)
{
    BusyOneSlotAgents agents;
    agents.registerAll();
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    Delivery delivered = offerUntilTheSecondAgentsSlotFrees(agents, agents.requester->makeJob("orphan.cpp"));
    ASSERT_TRUE(delivered.job);
    ASSERT_EQ(delivered.job->getAssignedAgent().getKey(), kUuidB);
    ASSERT_EQ(agents.server.get().findAgent(kUuidB)->getNumFreeBuildSlots(), 0u);

    // The requester's machine is lost before it sent the job to b: its
    // de-registration gives b's slot back, also to b's next status.
    agents.requester.reset();
    ASSERT_TRUE(eventually([&] { return !agents.server.get().findAgent(kUuidR); }));
    // (The hold of a reservation is a minute.)
    EXPECT_TRUE(eventually([&] { return agents.server.get().findAgent(kUuidB)->getNumFreeBuildSlots() == 1; },
                           10000));
    ASSERT_TRUE(agents.second->sendStatus(statusWithBusySlots(*agents.second, 0)));
    BuildJobPtr next = agents.first->makeJob("next.cpp");
    TestSupport::makeReadyForCompile(*next);
    ASSERT_EQ(agents.first->openAssignmentConnection(), 0);
    ASSERT_TRUE(offerWhileBusy(*agents.first, next));
    Delivery nextDelivery = awaitJob(*agents.first, next->getUuid());
    ASSERT_TRUE(nextDelivery.job);
    EXPECT_EQ(nextDelivery.job->getAssignedAgent().getKey(), kUuidB);
}

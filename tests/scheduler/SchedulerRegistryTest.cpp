// Agents registering, reporting, falling silent and leaving, as monitors and the
// agents' own long-polls see it over real TCP.

#include "SchedulerServer.h"
#include "support/ScriptedAgent.h"
#include "support/ScriptedMonitor.h"

#include <gtest/gtest.h>

using namespace Quarn;
using namespace Quarn::SchedulerTest;
using TestSupport::ScriptedAgent;
using TestSupport::ScriptedMonitor;

namespace
{
// X and Y are fixed, distinct uuids, so the registry, the monitor's list (keyed by uuid) and each
// cache operation can tell the agents of one test apart.
const std::string kUuidX = "11111111-1111-4111-8111-111111111111";
const std::string kUuidY = "22222222-2222-4222-8222-222222222222";

// Looks the uuid up as a key of the monitor's agent list: the result is true when that key is
// present and false when it is absent.
bool holdsAgent(ScriptedMonitor::ListResponse& list, const std::string& uuid)
{
    return list.getAgents().count(uuid) == 1;
}

// An agent with both connections registered and its long-poll open.
void registerBoth(ScriptedAgent& agent)
{
    // The order matters: the status connection registers the agent first, then the cluster info is
    // asked, and only then is the assignment long-poll opened. A failed ASSERT returns from this
    // helper only.
    ASSERT_EQ(agent.registerStatusConnection(), 0);
    ASSERT_TRUE(agent.askClusterInfo());
    ASSERT_EQ(agent.openAssignmentConnection(), 0);
}

// Proves that nothing was sent to the agent before: the first answer on its
// long-poll is the cache operation sent now.
void expectNothingPendingBefore(ScriptedMonitor& monitor, ScriptedAgent& agent)
{
    // Operation id 5 is addressed to this agent's uuid, and status 0 is the monitor's
    // acknowledgement.
    auto answer = monitor.cacheCommand(Utils::CacheOperation(5, agent.uuid()));
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->getStatus(), 0u);
    // The first long-poll answer must carry id 5 and empty scheduled and cancelling job maps. Any
    // job or cancellation queued earlier would have shown up in this same answer.
    auto assignment = agent.nextAssignment();
    ASSERT_TRUE(assignment);
    EXPECT_EQ(assignment->getAgentCacheOperation().getCacheOperationId(), 5);
    EXPECT_TRUE(assignment->getScheduledBuildJobs().empty());
    EXPECT_TRUE(assignment->getCancellingBuildJobs().empty());
}
} // namespace

// The monitor receives a list as soon as it opens (empty here), and again after a registration, a
// status and the close of the status connection.
TEST(SchedulerRegistry, AMonitorReceivesAListAtOnceAndAfterRegistrationStatusAndDeregistration)
{
    SchedulerServer server;
    ScriptedMonitor monitor(server.port());
    ASSERT_TRUE(monitor.openAgentsList());
    auto first = monitor.nextList();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->getAgents().empty());

    // The cluster's slot count checked below is the 3 given here, since this is the only agent.
    ScriptedAgent agent(server.port(), kUuidX, "host-x", 3);
    ASSERT_EQ(agent.registerStatusConnection(), 0);
    auto registered = monitor.waitForList([](auto& list) { return holdsAgent(list, kUuidX); });
    ASSERT_TRUE(registered);
    EXPECT_EQ(registered->getSchedulerInfo().getNumSlotsInCluster(), 3u);
    // The monitor runs on the agent's machine (127.0.0.1 both).
    EXPECT_EQ(registered->getPeerLocalAgentKey(), kUuidX);

    auto status = agent.makeStatus();
    // The pending count of 7 reaches the monitor only after the scheduler has taken this status,
    // so the wait below checks both the agent and the value.
    status.getBuildQueueStats().getScheduledToLocalAgentStats().setPending(7);
    ASSERT_TRUE(agent.sendStatus(status));
    ASSERT_TRUE(monitor.waitForList(
        [](auto& list)
        {
            return holdsAgent(list, kUuidX) && list.getAgents()[kUuidX]
                                                       ->getBuildQueueStats()
                                                       .getScheduledToLocalAgentStats()
                                                       .getPending() == 7;
        }));

    // Closing the status connection alone is enough to deregister the agent. eventually retries
    // the count because the removal happens on the server's side, after the monitor has already
    // seen the list.
    agent.statusConnection().close();
    ASSERT_TRUE(monitor.waitForList([](auto& list) { return list.getAgents().empty(); }));
    EXPECT_TRUE(eventually([&] { return server.get().getAgentCount() == 0; }));
}

TEST(SchedulerRegistry, ASecondRegistrationOfTheUuidClosesTheOlderConnectionOfThatType)
{
    SchedulerServer server;
    // Older is registered with both connections and a status. Newer, with the same uuid, opens
    // only an assignment connection.
    ScriptedAgent older(server.port(), kUuidX);
    registerBoth(older);
    ASSERT_TRUE(older.sendStatus());
    ScriptedAgent newer(server.port(), kUuidX);
    ASSERT_EQ(newer.openAssignmentConnection(), 0);

    EXPECT_TRUE(older.assignmentConnection().closedByPeer(20000));
    // The end of any connection of an agent ends its assignment connections too
    // (the agent connects again); the status connection and the record stay.
    EXPECT_TRUE(newer.assignmentConnection().closedByPeer(20000));
    // After both assignment connections end, only older's status connection remains, and the uuid
    // still has exactly one record.
    EXPECT_TRUE(eventually([&] { return server.get().getAgentConnectionCount() == 1; }));
    EXPECT_EQ(server.get().getAgentCount(), 1u);
    // A third long-poll under the same uuid shows that the replaced connections left nothing
    // queued for the agent.
    ScriptedAgent again(server.port(), kUuidX);
    ASSERT_EQ(again.openAssignmentConnection(), 0);
    ScriptedMonitor monitor(server.port());
    expectNothingPendingBefore(monitor, again);
}

TEST(SchedulerRegistry, TheEndOfTheStatusConnectionEndsTheAssignmentConnectionAndThenTheRegistration)
{
    SchedulerServer server;
    ScriptedAgent agent(server.port(), kUuidX);
    registerBoth(agent);
    ASSERT_TRUE(agent.sendStatus());
    // The two connections counted here are the agent's status connection and its assignment
    // long-poll.
    ASSERT_TRUE(eventually([&] { return server.get().getAgentConnectionCount() == 2; }));

    agent.statusConnection().close();
    // The server closes the assignment connection before it removes the registration, so both
    // counts end at 0.
    EXPECT_TRUE(agent.assignmentConnection().closedByPeer(20000));
    EXPECT_TRUE(eventually([&] { return server.get().getAgentCount() == 0; }));
    EXPECT_EQ(server.get().getAgentConnectionCount(), 0u);
}

TEST(SchedulerRegistry, AnAgentSilentBeyondTheTimeoutIsFlaggedClosedAndDeregistered)
{
    // The online timeout is set to 2 seconds as a string setting. After its one status the agent
    // stays silent, so the waits below give ample room beyond the timeout.
    SchedulerServer server(std::map<std::string, std::string>{{"agent_online_timeout_seconds", "2"}});
    ScriptedMonitor monitor(server.port());
    ASSERT_TRUE(monitor.openAgentsList());
    ScriptedAgent agent(server.port(), kUuidX);
    registerBoth(agent);
    ASSERT_TRUE(agent.sendStatus());
    ASSERT_TRUE(monitor.waitForList([](auto& list) { return holdsAgent(list, kUuidX); }));

    // Both of the agent's connections are closed by the server, and only then do the list and the
    // count empty.
    EXPECT_TRUE(agent.assignmentConnection().closedByPeer(30000));
    EXPECT_TRUE(agent.statusConnection().closedByPeer(30000));
    EXPECT_TRUE(monitor.waitForList([](auto& list) { return list.getAgents().empty(); }, 30000));
    EXPECT_TRUE(eventually([&] { return server.get().getAgentCount() == 0; }));
}

TEST(SchedulerRegistry, ARegistrationOfAnOfflineUuidMakesANewOnlineRecord)
{
    SchedulerServer server(std::map<std::string, std::string>{{"agent_online_timeout_seconds", "2"}});
    ScriptedAgent silent(server.port(), kUuidX);
    // Silent opens only a long-poll and never sends a status, so its record goes offline once the
    // 2-second timeout passes.
    ASSERT_EQ(silent.openAssignmentConnection(), 0);
    Utils::AgentPtr old = server.get().findAgent(kUuidX);
    ASSERT_TRUE(old);
    ASSERT_TRUE(eventually([&] { return !old->isOnline(); }, 30000));

    ScriptedAgent back(server.port(), kUuidX);
    registerBoth(back);
    Utils::AgentPtr current = server.get().findAgent(kUuidX);
    ASSERT_TRUE(current);
    // A registration under an offline uuid replaces the record rather than reviving it: the
    // pointer differs and the new record is online.
    EXPECT_NE(current, old);
    EXPECT_TRUE(current->isOnline());
    // The old record's connection ends without taking the new record along.
    EXPECT_TRUE(silent.assignmentConnection().closedByPeer(20000));
    // A status sent after the old connection ended still finds the same current record.
    ASSERT_TRUE(back.sendStatus());
    EXPECT_EQ(server.get().findAgent(kUuidX), current);
    ScriptedMonitor monitor(server.port());
    expectNothingPendingBefore(monitor, back);
}

TEST(SchedulerRegistry, CacheOperationsReachTheNamedAgentsLongPoll)
{
    SchedulerServer server;
    ScriptedMonitor monitor(server.port());
    ScriptedAgent x(server.port(), kUuidX, "host-x");
    ScriptedAgent y(server.port(), kUuidY, "host-y");
    registerBoth(x);
    registerBoth(y);

    // X's new cache entries enter the scheduler's index; id 2 empties them again.
    auto status = x.makeStatus();
    // Only X's status carries the cache entry. entriesOfX counts the entries the index returns for
    // the two 40-character keys, which is 1 once the scheduler has taken the status.
    Utils::insertCacheEntry(status.getNewCacheEntrys(), ScriptedAgent::makeCacheEntry(kUuidX, 'b'));
    ASSERT_TRUE(x.sendStatus(status));
    auto entriesOfX = [&]
    {
        std::vector<Utils::CacheEntryPtr> entries;
        server.index().getEntrys(std::string(40, 'b'), std::string(40, 'a'), entries);
        return entries.size();
    };
    ASSERT_TRUE(eventually([&] { return entriesOfX() == 1; }));

    // Each operation named for X is acknowledged with status 0 and arrives on X's long-poll,
    // carrying its own id and X's uuid.
    for (int id : {2, 3, 5})
    {
        auto answer = monitor.cacheCommand(Utils::CacheOperation(id, kUuidX));
        ASSERT_TRUE(answer) << id;
        EXPECT_EQ(answer->getStatus(), 0u) << id;
        auto assignment = x.nextAssignment();
        ASSERT_TRUE(assignment) << id;
        EXPECT_EQ(assignment->getAgentCacheOperation().getCacheOperationId(), id);
        EXPECT_EQ(assignment->getAgentCacheOperation().getAgentUuid(), kUuidX);
        if (id == 2)
        {
            // After id 2 the index no longer holds X's entry.
            EXPECT_EQ(entriesOfX(), 0u);
        }
    }

    // An operation with no uuid goes to the whole cluster: each agent receives id 4 with its own
    // uuid filled in.
    auto cluster = monitor.cacheCommand(Utils::CacheOperation(4));
    ASSERT_TRUE(cluster);
    for (ScriptedAgent* agent : {&x, &y})
    {
        // Y's first answer is the cluster's operation: X's did not reach it.
        auto assignment = agent->nextAssignment();
        ASSERT_TRUE(assignment);
        EXPECT_EQ(assignment->getAgentCacheOperation().getCacheOperationId(), 4);
        EXPECT_EQ(assignment->getAgentCacheOperation().getAgentUuid(), agent->uuid());
    }
}

TEST(SchedulerRegistry, AnAgentWithNothingPendingReceivesNothing)
{
    SchedulerServer server;
    ScriptedAgent agent(server.port(), kUuidX);
    registerBoth(agent);
    ASSERT_TRUE(agent.sendStatus());
    ScriptedMonitor monitor(server.port());
    expectNothingPendingBefore(monitor, agent);
}

TEST(SchedulerRegistry, OfferedJobsEnterTheSchedulingQueueAndCancellationsReachTheAssignedAgent)
{
    SchedulerServer server;
    ScriptedAgent x(server.port(), kUuidX, "host-x");
    ScriptedAgent y(server.port(), kUuidY, "host-y");
    registerBoth(x);
    registerBoth(y);

    auto offer = x.makeStatus();
    Utils::Build::BuildJobPtr first = x.makeJob("a.cpp");
    Utils::Build::BuildJobPtr second = x.makeJob("b.cpp");
    Utils::Build::addBuildJobToMap(offer.getBuildJobsForScheduling(), first);
    Utils::Build::addBuildJobToMap(offer.getBuildJobsForScheduling(), second);
    ASSERT_TRUE(x.sendStatus(offer));
    // Both offered jobs wait in the scheduling queue before the cancellation is sent.
    ASSERT_TRUE(eventually([&] { return server.get().getSchedulingQueueLength() == 2; }));

    // One cancellation names Y as the job's builder, one has no builder.
    auto cancel = x.makeStatus();
    // Y is named as the builder of the first job only. The second job, with no builder, produces
    // no cancellation on any long-poll.
    first->setAssignedAgent(y.identifier());
    Utils::Build::addBuildJobToMap(cancel.getBuildJobsForCancelling(), first);
    Utils::Build::addBuildJobToMap(cancel.getBuildJobsForCancelling(), second);
    ASSERT_TRUE(x.sendStatus(cancel));
    auto assignment = y.nextAssignment();
    ASSERT_TRUE(assignment);
    ASSERT_EQ(assignment->getCancellingBuildJobs().size(), 1u);
    EXPECT_EQ(assignment->getCancellingBuildJobs().begin()->second->getCppFile(), "a.cpp");
    EXPECT_TRUE(assignment->getScheduledBuildJobs().empty());
    // Once the cancellation is handled, both queues are empty: the cancelled jobs leave the
    // scheduling queue too.
    EXPECT_TRUE(eventually([&] { return server.get().getCancellingQueueLength() == 0; }));
    EXPECT_EQ(server.get().getSchedulingQueueLength(), 0u);
}

TEST(SchedulerRegistry, ShutdownTellsOpenLongPollsThatTheSchedulerIsStopping)
{
    auto server = std::make_unique<SchedulerServer>();
    ScriptedAgent x(server->port(), kUuidX);
    ScriptedAgent y(server->port(), kUuidY);
    registerBoth(x);
    registerBoth(y);
    // Four connections means each of the two agents has its status connection and its long-poll
    // open before shutdown.
    ASSERT_TRUE(eventually([&] { return server->get().getAgentConnectionCount() == 4; }));
    server->shutdown();
    for (ScriptedAgent* agent : {&x, &y})
    {
        auto assignment = agent->nextAssignment();
        ASSERT_TRUE(assignment);
        // Each open long-poll is answered with status 1 and the stopping description, and then
        // closed by the server.
        EXPECT_EQ(assignment->getStatus(), 1u);
        EXPECT_EQ(assignment->getStatusDescription(), "Scheduler is stopping");
        EXPECT_TRUE(agent->assignmentConnection().closedByPeer(20000));
    }
}

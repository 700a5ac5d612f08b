// Peers that do what no well-behaved agent or monitor does, against the
// scheduler's port: nothing they send may change another agent's state.

#include "SchedulerServer.h"
#include "support/LogCapture.h"
#include "support/NetworkNamespacePair.h"
#include "support/ProtocolClient.h"
#include "support/ScriptedAgent.h"
#include "support/ScriptedMonitor.h"
#include "utils/Messages/MsgGetScheduledJobs.h"
#include "utils/Messages/MsgSchedulerAgentRegister.h"
#include "utils/Messages/MsgSchedulerCacheOperation.h"

#include <gtest/gtest.h>

using namespace Quarn;
using namespace Quarn::SchedulerTest;
using TestSupport::NetworkNamespacePair;
using TestSupport::ProtocolClient;
using TestSupport::ScriptedAgent;
using TestSupport::ScriptedMonitor;

namespace
{
const std::string kUuidX = "11111111-1111-4111-8111-111111111111";
const std::string kUuidY = "22222222-2222-4222-8222-222222222222";

// Registers the status connection first and then opens the assignment connection. An ASSERT inside
// a void helper only leaves the helper, so the calling test goes on running after a failure here.
void registerBoth(ScriptedAgent& agent)
{
    ASSERT_EQ(agent.registerStatusConnection(), 0);
    ASSERT_EQ(agent.openAssignmentConnection(), 0);
}
} // namespace

TEST(SchedulerHostilePeer, MessagesBeforeConnectAreNotServed)
{
    SchedulerServer server;
    ScriptedAgent x(server.port(), kUuidX);
    registerBoth(x);
    {
        // The intruder connects but never handshakes. It sends a cache operation with id 4, so
        // that if the scheduler served it, X's first assignment below would carry 4 instead of 3.
        ProtocolClient intruder(server.port());
        ASSERT_TRUE(intruder.connect());
        ASSERT_TRUE(intruder.send(Utils::Messages::MsgSchedulerCacheOperation(Utils::CacheOperation(4))));
        EXPECT_TRUE(intruder.closedByPeer(20000));
    }
    {
        ProtocolClient intruder(server.port());
        ASSERT_TRUE(intruder.connect());
        // A registration for a second uuid, again sent without a handshake, must also end the
        // stream and leave the agent count at one.
        Utils::AgentIdentifier other("intruder", "127.0.0.1", 5556, kUuidY);
        ASSERT_TRUE(intruder.send(Utils::Messages::MsgSchedulerAgentRegister(
            other, Utils::Messages::MsgSchedulerAgentRegister::StatusConnection, 8, {})));
        EXPECT_TRUE(intruder.closedByPeer(20000));
    }
    // Only X is counted, so neither intruder message created or touched an agent record.
    EXPECT_EQ(server.get().getAgentCount(), 1u);
    // X's first answer is the operation sent now, not the intruder's.
    ScriptedMonitor monitor(server.port());
    // Operation 3 is addressed to X by uuid. Reading it as X's first assignment shows that no
    // earlier operation was queued for X.
    ASSERT_TRUE(monitor.cacheCommand(Utils::CacheOperation(3, kUuidX)));
    auto assignment = x.nextAssignment();
    ASSERT_TRUE(assignment);
    EXPECT_EQ(assignment->getAgentCacheOperation().getCacheOperationId(), 3);
}

TEST(SchedulerHostilePeer, AConnectionServesOnlyTheAgentItRegistered)
{
    SchedulerServer server;
    ScriptedAgent x(server.port(), kUuidX, "host-x");
    registerBoth(x);
    // Y registers only its status connection, and one plain status is sent so Y's stream is
    // running before the forged one.
    ScriptedAgent y(server.port(), kUuidY, "host-y");
    ASSERT_EQ(y.registerStatusConnection(), 0);
    ASSERT_TRUE(y.sendStatus());

    // Y's status connection reports a status naming X: not applied, stream ended.
    auto forged = x.makeStatus();
    // Pending 99 and an entry made with digit 'c' act as markers. The checks below expect pending
    // to stay 0 and no 'c' entry to reach the index.
    forged.getBuildQueueStats().getScheduledToLocalAgentStats().setPending(99);
    Utils::insertCacheEntry(forged.getNewCacheEntrys(), ScriptedAgent::makeCacheEntry(kUuidX, 'c'));
    ASSERT_TRUE(y.sendStatus(forged));
    EXPECT_TRUE(y.statusConnection().closedByPeer(20000));
    EXPECT_EQ(
        server.get().findAgent(kUuidX)->getBuildQueueStats().getScheduledToLocalAgentStats().getPending(),
        0u);

    // An assignment connection registered for Y asking for X's jobs is ended.
    ScriptedAgent y2(server.port(), kUuidY, "host-y");
    ASSERT_EQ(y2.registerStatusConnection(), 0);
    ProtocolClient& jobs = y2.assignmentConnection();
    ASSERT_TRUE(jobs.connect());
    // The handshake and registration are done by hand rather than through
    // openAssignmentConnection, so that the next request can name X while the connection is
    // registered for Y.
    ASSERT_EQ(jobs.handshake(ScriptedAgent::defaultSecret(), "quarn-agent"), 0);
    ASSERT_TRUE(jobs.send(Utils::Messages::MsgSchedulerAgentRegister(
        y2.identifier(), Utils::Messages::MsgSchedulerAgentRegister::ScheduledJobsConnection, 4, {})));
    // The registration answer is read into a temporary string that dies at the end of this
    // statement. Only its arrival matters, not its content.
    ASSERT_TRUE(jobs.receive(*std::make_unique<std::string>(), 20000));
    ASSERT_TRUE(jobs.send(Utils::Messages::MsgGetScheduledJobs(x.identifier())));
    EXPECT_TRUE(jobs.closedByPeer(20000));

    // A status of Y that carries X's cache entry and X's purge: both ignored.
    auto own = y2.makeStatus();
    Utils::insertCacheEntry(own.getNewCacheEntrys(), ScriptedAgent::makeCacheEntry(kUuidX, 'd'));
    Utils::insertCacheEntry(own.getNewCacheEntrys(), ScriptedAgent::makeCacheEntry(kUuidY, 'e'));
    ASSERT_TRUE(y2.sendStatus(own));
    // Counts index entries found under a 40-character key of the given digit with a 40-character
    // 'a' key. The digit is the one handed to makeCacheEntry, so each count tells which status an
    // entry came from.
    auto entries = [&](char digit)
    {
        std::vector<Utils::CacheEntryPtr> found;
        server.index().getEntrys(std::string(40, digit), std::string(40, 'a'), found);
        return found.size();
    };
    // Waiting for Y's own 'e' entry first shows that the status was applied. Only then do the zero
    // counts for 'd' and 'c' mean the entries were ignored rather than not yet processed.
    ASSERT_TRUE(eventually([&] { return entries('e') == 1; }));
    EXPECT_EQ(entries('d'), 0u);
    EXPECT_EQ(entries('c'), 0u);
}

TEST(SchedulerHostilePeer, OversizedAndBrokenFramesCloseTheConnection)
{
    SchedulerServer server;
    const std::string frames[] = {std::string("\x1d") + "999999999", std::string("\x1d") + "070000000",
                                  std::string("\x1d") + "00000000x{}\x1e",
                                  std::string("\x1d") + "000000002{}X"};
    // Each frame gets its own connection and a valid handshake first. A close can then only be
    // caused by that frame, and one closed connection cannot hide the next case.
    for (const std::string& frame : frames)
    {
        ProtocolClient client(server.port());
        ASSERT_TRUE(client.connect());
        ASSERT_EQ(client.handshake(Utils::DEFAULT_CLUSTER_SECRET_KEY, "quarn-agent"), 0);
        ASSERT_TRUE(client.sendRaw(frame));
        // On failure the frame is printed without its leading byte.
        EXPECT_TRUE(client.closedByPeer(20000)) << frame.substr(1);
    }
    // No frame may have led to a registration.
    EXPECT_EQ(server.get().getAgentCount(), 0u);
}

TEST(SchedulerHostilePeer, ARegistrationTakingAnOnlineUuidFromAnotherHostIsRefused)
{
    using Side = NetworkNamespacePair::Side;
    NetworkNamespacePair hosts;
    // The test needs two separate network addresses, so it is skipped rather than failed when
    // namespaces cannot be created.
    if (!hosts.available())
        GTEST_SKIP() << "no network namespaces of our own: " << hosts.reason();
    const std::string serverAddress = NetworkNamespacePair::address(Side::Server);
    const std::string secret = ScriptedAgent::defaultSecret();

    // The scheduler and agent X on one host, X registered on both connections.
    std::unique_ptr<SchedulerServer> server;
    std::unique_ptr<ScriptedAgent> x;
    int xStatus = -1;
    int xAssignment = -1;
    hosts.run(
        Side::Server,
        [&]
        {
            // The scheduler binds to the server side's address so that the client namespace can
            // reach it.
            server = std::make_unique<SchedulerServer>(std::map<std::string, std::string>{}, serverAddress);
            // The fourth argument is the slot count, as in the slot tests below: X registers 4
            // slots and the intruder 8.
            x = std::make_unique<ScriptedAgent>(server->port(), kUuidX, "host-x", 4, secret, serverAddress);
            xStatus = x->registerStatusConnection();
            xAssignment = x->openAssignmentConnection();
        });
    ASSERT_EQ(xStatus, 0);
    ASSERT_EQ(xAssignment, 0);
    // The registration answers can arrive before the scheduler counts both connections, so the
    // count is polled until it reaches 2.
    ASSERT_TRUE(eventually([&] { return server->get().getAgentConnectionCount() == 2; }));
    // The pointer is kept so the later check can show that X's record is the same object, not one
    // replaced by the intruder.
    const Utils::AgentPtr record = server->get().findAgent(kUuidX);
    ASSERT_TRUE(record);

    // The other host registers X's uuid on either connection: refused each time.
    for (bool statusConnection : {true, false})
    {
        std::unique_ptr<ScriptedAgent> intruder;
        int refused = -1;
        std::string from;
        hosts.run(Side::Client,
                  [&]
                  {
                      intruder = std::make_unique<ScriptedAgent>(server->port(), kUuidX, "intruder", 8,
                                                                 secret, serverAddress);
                      refused = statusConnection ? intruder->registerStatusConnection()
                                                 : intruder->openAssignmentConnection();
                      ProtocolClient& used =
                          statusConnection ? intruder->statusConnection() : intruder->assignmentConnection();
                      // The local address is recorded to prove the intruder really connected from
                      // the other host, not over loopback.
                      from = used.localHost();
                  });
        EXPECT_EQ(from, NetworkNamespacePair::address(Side::Client));
        // A return of 1 is what this test expects on refusal, on either connection kind.
        EXPECT_EQ(refused, 1) << (statusConnection ? "status connection" : "assignment connection");
    }

    // X keeps its record and both connections: its long-poll still serves it.
    EXPECT_EQ(server->get().findAgent(kUuidX), record);
    EXPECT_TRUE(record->isOnline());
    EXPECT_EQ(server->get().getAgentCount(), 1u);
    EXPECT_EQ(server->get().getAgentConnectionCount(), 2u);
    // The monitor runs inside the server namespace, so only the intruder ever used the client
    // side.
    std::unique_ptr<Utils::Messages::MsgSchedulerCacheOperationResponse> answer;
    hosts.run(Side::Server,
              [&]
              {
                  ScriptedMonitor monitor(server->port(), secret, serverAddress);
                  answer = monitor.cacheCommand(Utils::CacheOperation(3, kUuidX));
              });
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->getStatus(), 0u);
    // X's open assignment connection still receives operation 3, so the refused registrations did
    // not take it over.
    auto assignment = x->nextAssignment();
    ASSERT_TRUE(assignment);
    EXPECT_EQ(assignment->getAgentCacheOperation().getCacheOperationId(), 3);
}

TEST(SchedulerHostilePeer, SlotCountsBeyondTheLimitAreRefusedAndTheServerGoesOn)
{
    SchedulerServer server;
    const struct
    {
        Poco::UInt32 slots;
        bool registered;
    } cases[] = {{1025, false}, {4294967295u, false}, {1024, true}, {0, true}};
    // The digit is incremented per case, giving uuids starting '3' to '6' so that no two cases
    // share an agent.
    char digit = '3';
    size_t registered = 0;
    // Registered agents stay connected, and so registered.
    std::vector<std::unique_ptr<ScriptedAgent>> agents;
    for (const auto& test : cases)
    {
        const std::string uuid = std::string(8, digit++) + "-1111-4111-8111-111111111111";
        agents.push_back(std::make_unique<ScriptedAgent>(server.port(), uuid, "greedy", test.slots));
        EXPECT_EQ(agents.back()->registerStatusConnection() == 0, test.registered) << test.slots;
        registered += test.registered ? 1 : 0;
        EXPECT_EQ(server.get().getAgentCount(), registered) << test.slots;
        // A refusal is an answer: the connection is served on.
        EXPECT_TRUE(agents.back()->askClusterInfo()) << test.slots;
    }
    // 1024 plus 0 from the two accepted agents; the refused counts add nothing.
    EXPECT_EQ(server.get().getClusterSlotCount(), 1024u);
}

TEST(SchedulerHostilePeer, AStatusReportingMoreSlotsThanRegisteredIsDropped)
{
    SchedulerServer server;
    ScriptedAgent x(server.port(), kUuidX, "host-x", 2);
    ASSERT_EQ(x.registerStatusConnection(), 0);
    auto boast = x.makeStatus();
    Utils::Build::BuildSlotVector busy;
    // Four busy slots against the two that X registered make the status claim more slots than it
    // owns.
    for (Poco::UInt32 number = 0; number < 4; ++number)
        busy.push_back(std::make_shared<Utils::Build::BuildSlot>(number, "job", "item", 3, "a.cpp", ""));
    boast.setBuildSlots(busy);
    // Pending 7 and the 'f' entry mark the boastful status; the checks below expect neither to
    // appear.
    boast.getBuildQueueStats().getScheduledToLocalAgentStats().setPending(7);
    Utils::insertCacheEntry(boast.getNewCacheEntrys(), ScriptedAgent::makeCacheEntry(kUuidX, 'f'));
    ASSERT_TRUE(x.sendStatus(boast));
    // The honest status after it is applied; nothing of the boast was.
    auto honest = x.makeStatus();
    Utils::insertCacheEntry(honest.getNewCacheEntrys(), ScriptedAgent::makeCacheEntry(kUuidX, 'e'));
    ASSERT_TRUE(x.sendStatus(honest));
    auto entries = [&](char digit)
    {
        std::vector<Utils::CacheEntryPtr> found;
        server.index().getEntrys(std::string(40, digit), std::string(40, 'a'), found);
        return found.size();
    };
    // The honest 'e' entry proves later statuses are still applied, so the missing 'f' is a drop,
    // not a delay.
    ASSERT_TRUE(eventually([&] { return entries('e') == 1; }));
    EXPECT_EQ(entries('f'), 0u);
    EXPECT_EQ(
        server.get().findAgent(kUuidX)->getBuildQueueStats().getScheduledToLocalAgentStats().getPending(),
        0u);
    Utils::Build::SchedulerInfo info;
    server.get().getSchedulerInfo(info);
    // Two slots in total, both spare and none busy: none of the four boasted slots was counted.
    EXPECT_EQ(info.getNumSlotsInCluster(), 2u);
    EXPECT_EQ(info.getNumSpareSlotsInCluster(), 2u);
    EXPECT_EQ(info.getNumBusySlotsInCluster(), 0u);
}

TEST(SchedulerHostilePeer, JobsAndCancellationsOfAnotherInitiatingAgentInAStatusAreDropped)
{
    // The log capture is created before the server so that the server's ignore messages are
    // recorded.
    TestSupport::LogCapture log;
    SchedulerServer server;
    ScriptedAgent x(server.port(), kUuidX, "host-x");
    ASSERT_EQ(x.registerStatusConnection(), 0);
    ScriptedAgent y(server.port(), kUuidY, "host-y");
    ASSERT_EQ(y.registerStatusConnection(), 0);
    // Jobs whose pre-processing has not begun stay in the scheduling queue.
    Utils::Build::BuildJobPtr ofY = y.makeJob("of-y.cpp");
    auto offer = y.makeStatus();
    Utils::Build::addBuildJobToMap(offer.getBuildJobsForScheduling(), ofY);
    ASSERT_TRUE(y.sendStatus(offer));
    // Y's own job is queued first, so the queue length starts at 1.
    ASSERT_TRUE(eventually([&] { return server.get().getSchedulingQueueLength() == 1; }));

    // X offers a job of its own and one in Y's name, and cancels Y's job with
    // itself as the builder.
    auto forged = x.makeStatus();
    Utils::Build::addBuildJobToMap(forged.getBuildJobsForScheduling(), x.makeJob("of-x.cpp"));
    Utils::Build::addBuildJobToMap(forged.getBuildJobsForScheduling(), y.makeJob("in-y-name.cpp"));
    // A copy of Y's queued job with X set as its assigned agent, offered as a cancellation from X.
    auto cancelOfY = std::make_shared<Utils::Build::BuildJob>(*ofY);
    cancelOfY->setAssignedAgent(x.identifier());
    Utils::Build::addBuildJobToMap(forged.getBuildJobsForCancelling(), cancelOfY);
    ASSERT_TRUE(x.sendStatus(forged));
    // Statuses of one connection are applied in order.
    auto later = x.makeStatus();
    Utils::Build::addBuildJobToMap(later.getBuildJobsForScheduling(), x.makeJob("later.cpp"));
    ASSERT_TRUE(x.sendStatus(later));
    // 3 counts Y's job, X's of-x.cpp and X's later.cpp; the job in Y's name is not among them.
    ASSERT_TRUE(eventually([&] { return server.get().getSchedulingQueueLength() == 3; }));

    // Y's job, X's two own jobs; no cancellation.
    EXPECT_EQ(server.get().getCancellingQueueLength(), 0u);
    // Two log lines name X's status as the source of something ignored. The check below confirms
    // that one of them is the job sent in Y's name.
    EXPECT_EQ(log.count("in AgentStatus from Agent '" + kUuidX + "'"), 2u);
    EXPECT_TRUE(log.contains("Ignoring Build Job 'in-y-name.cpp' of Agent '" + kUuidY +
                             "' in AgentStatus from "
                             "Agent '" +
                             kUuidX + "'"));
}

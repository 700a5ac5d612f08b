// The agent's two scheduler connections against a scripted scheduler over
// 127.0.0.1, with short poll intervals: connecting, registering, reconnecting,
// the status messages and the scheduler's answers.

#include "agent/AgentTexts.h"
#include "agent/BuilderFixture.h"
#include "agent/SchedulerClientScheduledJobs.h"
#include "agent/SchedulerClientStatus.h"
#include "support/ItemStates.h"
#include "support/ScriptedScheduler.h"
#include "support/SilentScheduler.h"
#include "utils/Build/BuildJobMap.h"
#include "utils/CacheOperation.h"
#include "utils/DefaultConfigTexts.h"
#include "utils/Messages/MsgClusterInfoResponse.h"
#include "utils/Messages/MsgGetScheduledJobsResponse.h"
#include "utils/Messages/MsgSchedulerAgentRegister.h"
#include "utils/Messages/MsgSchedulerAgentStatus.h"
#include "utils/SocketConstants.h"

#include <Poco/Event.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Thread.h>

#include <iostream>

namespace Quarn::AgentTesting
{
using namespace Utils::Build;
using Utils::Messages::MsgGetScheduledJobsResponse;
using Utils::Messages::MsgSchedulerAgentStatus;

namespace
{
std::unique_ptr<MsgSchedulerAgentStatus> parseStatus(const std::string& text)
{
    return Utils::Messages::MsgCreator::createAs<MsgSchedulerAgentStatus>(text);
}

// A cache whose purge of an agent's entries waits until the test lets it go.
class GatedCache : public Utils::Cache
{
public:
    ~GatedCache() override
    {
        release.set();
        stopCacheOperation();
    }
    void purgeAllForAgent(const std::string&) override
    {
        started.set();
        release.wait();
    }
    Poco::Event started;
    Poco::Event release;
};

// The status client whose next sends fail, as on a connection that broke.
class FailingStatusClient : public Agent::SchedulerClientStatus
{
public:
    using SchedulerClientStatus::SchedulerClientStatus;
    // The timer and worker threads call the overridden send: they end before
    // this class's part of the object is gone.
    ~FailingStatusClient() override { stop(); }
    std::atomic<int> failures{0};

protected:
    bool sendOnSocket(const std::string& payload) override
    {
        int left = failures.load();
        while (left > 0 && !failures.compare_exchange_weak(left, left - 1))
        {
        }
        return left > 0 ? false : SchedulerClientStatus::sendOnSocket(payload);
    }
};

// A Builder whose first registration of a waiter by the status worker waits
// until the test lets it go (a minute at most): the worker thread starts late.
class LateWorkerBuilder : public Agent::Builder
{
public:
    using Builder::Builder;
    void addSemaphore(Poco::Semaphore* semaphore) override
    {
        const Poco::Thread* current = Poco::Thread::current();
        if (current && current->getName() == Agent::Texts::STATUS_THREAD_NAME && !held.exchange(true))
        {
            entered.set();
            release.tryWait(60000);
        }
        Builder::addSemaphore(semaphore);
    }
    std::atomic<bool> held{false};
    Poco::Event entered;
    Poco::Event release;
};

class SchedulerClientTest : public BuilderFixture
{
protected:
    SchedulerClientTest()
    {
        config->setString("cluster_secret_key", Utils::DEFAULT_CLUSTER_SECRET_KEY);
        config->setInt("scheduler.poll_timer.start_interval_milliseconds", 100);
        config->setInt("scheduler.poll_timer.periodic_interval_milliseconds", 20);
        config->setInt("scheduler.poll_timer.send_agent_status_wait_timeout_seconds", 1);
        SchedulerInfo info;
        info.setOnline(true);
        info.setCachingEnabled(true);
        scheduler.setClusterInfo(info);
        online = true;
    }
    ~SchedulerClientTest() override
    {
        jobsClient.reset();
        statusClient.reset();
    }

    // No status is due on the timer, the handshake's bound is a second, and
    // an offer a silent scheduler has not decided on is taken back and built
    // here after a tenth of a second (one it answers, after three seconds).
    void boundTheWaitForTheScheduler()
    {
        config->setInt(Agent::Texts::KEY_STATUS_TIMEOUT, 300);
        config->setInt(Utils::SocketConstants::keySendTimeout, 1);
        config->setInt(Agent::Texts::KEY_BUILD_WITHOUT_SCHEDULER_AFTER, 100);
    }

    Agent::SchedulerClientContext context()
    {
        Agent::SchedulerClientContext result;
        result.thisAgent = builder->getContext().thisAgent;
        result.builder = [this]() -> Agent::Builder& { return *builder; };
        result.clock = [this] { return clock ? clock() : Poco::Timestamp(); };
        result.link = link;
        return result;
    }
    template <class Client = Agent::SchedulerClientStatus> Client& startStatus(unsigned port)
    {
        if (!builder)
            start();
        auto client = std::make_unique<Client>(*config, context());
        Client& started = *client;
        statusClient = std::move(client);
        statusClient->start("127.0.0.1", static_cast<Poco::UInt16>(port));
        return started;
    }
    Agent::SchedulerClientScheduledJobs& startJobs()
    {
        if (!builder)
            start();
        jobsClient = std::make_unique<Agent::SchedulerClientScheduledJobs>(*config, context());
        jobsClient->start("127.0.0.1", static_cast<Poco::UInt16>(scheduler.port()));
        return *jobsClient;
    }
    bool waitForStatuses(size_t count)
    {
        return scheduler.waitFor(
            [&] { return scheduler.received(MsgSchedulerAgentStatus::messageName()) >= count; });
    }
    std::unique_ptr<MsgSchedulerAgentStatus> status(size_t index)
    {
        return parseStatus(scheduler.receivedTexts(MsgSchedulerAgentStatus::messageName()).at(index));
    }
    size_t registrations(const std::string& type)
    {
        size_t count = 0;
        for (const std::string& text :
             scheduler.receivedTexts(Utils::Messages::MsgSchedulerAgentRegister::messageName()))
            count += text.find("\"" + type + "\"") != std::string::npos ? 1 : 0;
        return count;
    }
    // A job of this agent's hook, pre-processed, entered while the cluster is online.
    BuildJobPtr enterJob()
    {
        BuildJobPtr job = hookJob();
        job->setInitiatingAgent(builder->getContext().thisAgent());
        Quarn::TestSupport::setBuildStatus(*preProcessing(job), Succeeded);
        EXPECT_TRUE(builder->enqueueBuildJob(job, {1, true}));
        return job;
    }
    // A job of this agent's hook for its own source, pre-processed, ready to compile.
    BuildJobPtr enterCompilableJob(const std::string& source)
    {
        tree.write("project/" + source, kSource);
        BuildJobPtr job = preProcessedJob(source, Unscheduled, source);
        job->setInitiatingAgent(builder->getContext().thisAgent());
        EXPECT_TRUE(builder->enqueueBuildJob(job, {1, true}));
        return job;
    }
    static SchedulerInfo statusClusterInfo()
    {
        SchedulerInfo info;
        info.setOnline(true);
        info.setCachingEnabled(true);
        return info;
    }
    static unsigned closedPort()
    {
        Poco::Net::ServerSocket server(Poco::Net::SocketAddress("127.0.0.1", 0));
        return server.address().port();
    }

    TestSupport::ScriptedScheduler scheduler;
    std::function<Poco::Timestamp()> clock;
    // The two clients share it, as the program's do.
    std::shared_ptr<Agent::SchedulerLink> link = std::make_shared<Agent::SchedulerLink>();
    std::unique_ptr<Agent::SchedulerClientStatus> statusClient;
    std::unique_ptr<Agent::SchedulerClientScheduledJobs> jobsClient;
};
} // namespace

// ---- Connection and registration ------------------------------------------------------

TEST_F(SchedulerClientTest, BothConnectionsRegisterAfterTheStartIntervalAndTheStatusOneFetchesTheCluster)
{
    start();
    const Poco::Timestamp started;
    startStatus(scheduler.port());
    startJobs();
    ASSERT_TRUE(scheduler.waitFor(
        [&]
        {
            return statusClient->getSchedulerInfo().isOnline() && jobsClient->isRegistered() &&
                   scheduler.assignmentSubscribers() == 1;
        }));
    EXPECT_GE(started.elapsed(), 100000) << "not before the first tick";
    EXPECT_EQ(registrations("SchedulerClientStatus"), 1u);
    EXPECT_EQ(registrations("SchedulerClientScheduledJobs"), 1u);
    EXPECT_EQ(scheduler.received("ClusterInfo"), 1u) << "only the status connection asks";
    EXPECT_TRUE(statusClient->getSchedulerInfo().isOnline());
    EXPECT_TRUE(log.contains("Agent registered [for SchedulerClientStatus] with Scheduler OK"));
    EXPECT_TRUE(log.contains("Caching within the cluster is enabled"));
}

TEST_F(SchedulerClientTest, ABrokenConnectionIsReMadeAndRegisteredAgain)
{
    startStatus(scheduler.port());
    startJobs();
    ASSERT_TRUE(scheduler.waitFor(
        [&] { return scheduler.assignmentSubscribers() == 1 && statusClient->isRegistered(); }));
    ASSERT_TRUE(waitForStatuses(1));
    scheduler.dropConnections();
    ASSERT_TRUE(scheduler.waitFor(
        [&]
        {
            return registrations("SchedulerClientStatus") == 2 &&
                   registrations("SchedulerClientScheduledJobs") == 2 &&
                   scheduler.assignmentSubscribers() == 1 && scheduler.received("ClusterInfo") == 2;
        }));
    EXPECT_EQ(scheduler.received("GetScheduledJobs"), 2u) << "a new subscription after the reconnection";
    const size_t before = scheduler.received(MsgSchedulerAgentStatus::messageName());
    EXPECT_TRUE(waitForStatuses(before + 1)) << "statuses go on over the new connection";
}

TEST_F(SchedulerClientTest, RefusedHandshakesAndRegistrationsAreRetriedUntilAccepted)
{
    const struct
    {
        const char* name;
        std::function<void(bool)> refuse;
        const char* line;
    } cases[] = {
        {"handshake", [this](bool on) { scheduler.setConnectStatus(on ? 2 : 0, "Invalid component name"); },
         "Connection handshake with Scheduler [for SchedulerClientStatus] gives error : 'Invalid component "
         "name' [2]"},
        {"registration", [this](bool on) { scheduler.setRegisterStatus(on ? 1 : 0, "No room"); },
         "Agent registering [for SchedulerClientStatus] with Scheduler failed with reason 'No room'"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        log.clear();
        c.refuse(true);
        const size_t before = scheduler.connections();
        startStatus(scheduler.port());
        ASSERT_TRUE(scheduler.waitFor([&] { return scheduler.connections() >= before + 2; }))
            << "a new socket for the next attempt";
        EXPECT_FALSE(statusClient->isRegistered());
        EXPECT_TRUE(log.contains(c.line));
        c.refuse(false);
        ASSERT_TRUE(scheduler.waitFor([&] { return statusClient->isRegistered(); }));
        statusClient.reset();
    }
}

// A scheduler that accepts and then stays silent: the handshake, or the
// registration after it, is given up at the bound (here a second: the send
// time-out set, receives left to the system, which would wait for ever), so
// the timer thread and the socket lock are free again and the client tries
// a new connection, again and again.
TEST_F(SchedulerClientTest, ASchedulerThatAcceptsAndStaysSilentHoldsNoLockAndIsTriedAgain)
{
    config->setInt(Utils::SocketConstants::keySendTimeout, 1);
    for (const bool answerHandshake : {false, true})
    {
        SCOPED_TRACE(answerHandshake ? "silent after the handshake" : "silent from the start");
        TestSupport::SilentScheduler silent(answerHandshake);
        Agent::SchedulerClientStatus& client = startStatus(silent.port());
        ASSERT_TRUE(silent.waitFor([&] { return silent.connections() >= 3; })) << "each attempt ends";
        EXPECT_FALSE(client.isConnectedAndRegistered());
        EXPECT_EQ(silent.received("SchedulerAgentRegister") > 0, answerHandshake);
        const Poco::Timestamp asked;
        client.isConnected(); // takes the socket lock
        EXPECT_LT(asked.elapsed(), 5 * Poco::Timestamp::resolution())
            << "the lock is held for the bound at most";
        statusClient.reset();
    }
}

// When one of the two connections finds the scheduler gone, the other one,
// made before, is made anew as well: a scheduler replaced at its address
// leaves no connection on the one that is gone.
TEST_F(SchedulerClientTest, WhenOneConnectionIsLostBothAreMadeAnew)
{
    const struct
    {
        const char* name;
        std::function<void()> lose;
        const char* other;
    } cases[] = {
        {"the status connection's send fails",
         [this]
         {
             static_cast<FailingStatusClient&>(*statusClient).failures = 1;
             builder->broadcastBuildJobsUpdated();
         },
         "SchedulerClientScheduledJobs"},
        {"the assignment connection hears the scheduler stop",
         [this]
         {
             MsgGetScheduledJobsResponse stopping;
             stopping.setStatus(MsgGetScheduledJobsResponse::StatusStopping,
                                MsgGetScheduledJobsResponse::StoppingDescription);
             scheduler.pushAssignment(stopping.toString());
         },
         "SchedulerClientStatus"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        startStatus<FailingStatusClient>(scheduler.port());
        startJobs();
        ASSERT_TRUE(scheduler.waitFor(
            [&] { return statusClient->isRegistered() && scheduler.assignmentSubscribers() == 1; }));
        const size_t before = registrations(c.other);
        c.lose();
        ASSERT_TRUE(scheduler.waitFor(
            [&]
            {
                return registrations(c.other) > before && statusClient->isConnectedAndRegistered() &&
                       jobsClient->isConnectedAndRegistered() && scheduler.assignmentSubscribers() == 1;
            }))
            << "the other connection is made anew";
        EXPECT_TRUE(log.contains("The other connection to the Scheduler found it gone: the connection [for " +
                                 std::string(c.other) + "] is made anew"));
        jobsClient.reset();
        statusClient.reset();
    }
}

// The scheduler closes a connection in order while it runs: it ends the
// assignment long-poll whenever it marked its connection closing, as it does
// each time the agent's status connection ends. Only that connection is made
// anew. Taken for the scheduler's loss, the status connection would be made
// anew too, whose end would end the assignment connection again, every second
// for as long as the agent runs. A reset (or a keep-alive that went
// unanswered) is the scheduler's loss: both are made anew.
TEST_F(SchedulerClientTest, AConnectionClosedInOrderIsMadeAnewAloneAndAResetRemakesBoth)
{
    using End = TestSupport::ScriptedScheduler::ConnectionEnd;
    const std::string status = "SchedulerClientStatus";
    const std::string jobs = "SchedulerClientScheduledJobs";
    const struct
    {
        const char* name;
        const std::string& ended;
        const std::string& other;
        End how;
        bool lost;
    } cases[] = {
        {"the assignment connection closed in order", jobs, status, End::InOrder, false},
        {"the status connection closed in order", status, jobs, End::InOrder, false},
        {"the assignment connection reset", jobs, status, End::Reset, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        link = std::make_shared<Agent::SchedulerLink>();
        log.clear();
        startStatus(scheduler.port());
        startJobs();
        ASSERT_TRUE(scheduler.waitFor(
            [&]
            { return statusClient->isConnectedAndRegistered() && scheduler.assignmentSubscribers() == 1; }));
        const size_t endedRegistrations = registrations(c.ended);
        const size_t otherRegistrations = registrations(c.other);
        scheduler.endConnections(c.ended, c.how);
        ASSERT_TRUE(scheduler.waitFor(
            [&]
            {
                return registrations(c.ended) > endedRegistrations &&
                       scheduler.assignmentSubscribers() == 1 && jobsClient->isConnectedAndRegistered() &&
                       statusClient->isConnectedAndRegistered() &&
                       (!c.lost || registrations(c.other) > otherRegistrations);
            }))
            << "the connection is made anew";
        EXPECT_EQ(link->lostSince(Poco::Timestamp::fromEpochTime(0)), c.lost);
        if (!c.lost)
        {
            EXPECT_EQ(registrations(c.other), otherRegistrations);
            EXPECT_FALSE(log.contains("found it gone"));
        }
        jobsClient.reset();
        statusClient.reset();
    }
}

TEST_F(SchedulerClientTest, AttemptsAreLoggedAtADoublingIntervalWhileTheSchedulerStaysAway)
{
    // A start interval of an hour keeps the timer out of it: the test makes the
    // attempts, one a second on its own clock.
    config->setInt("scheduler.poll_timer.start_interval_milliseconds", 3600000);
    Poco::Timestamp fakeNow;
    clock = [&fakeNow] { return fakeNow; };
    Agent::SchedulerClientStatus& client = startStatus(closedPort());
    std::vector<int> logged;
    for (int second = 0; second <= 130; ++second)
    {
        log.clear();
        EXPECT_FALSE(client.connect());
        if (log.contains("Connecting to Scheduler [for SchedulerClientStatus]"))
        {
            logged.push_back(second);
            EXPECT_TRUE(log.contains("Failed to connect to Scheduler [for SchedulerClientStatus]"));
        }
        EXPECT_FALSE(client.isConnected());
        fakeNow += 1000000;
    }
    EXPECT_EQ(logged, (std::vector<int>{0, 2, 6, 14, 30, 62, 126}));
}

// An address where nothing answers (the connection's first packet is lost, as
// to a machine that is gone) holds an attempt for the connect bound, three
// seconds, not for the system's two minutes of retries.
TEST_F(SchedulerClientTest, AnAttemptOnAnAddressThatNeverAnswersGivesUpAfterTheConnectBound)
{
    config->setInt("scheduler.poll_timer.start_interval_milliseconds", 3600000);
    // A listener whose queue of one connection is full: the system drops the
    // first packet of every further connection.
    Poco::Net::ServerSocket full;
    full.bind(Poco::Net::SocketAddress("127.0.0.1", 0));
    full.listen(0);
    Poco::Net::StreamSocket queued;
    queued.connect(full.address());
    Agent::SchedulerClientStatus& client = startStatus(full.address().port());
    const Poco::Timestamp start;
    EXPECT_FALSE(client.connect());
    const double seconds = static_cast<double>(start.elapsed()) / Poco::Timestamp::resolution();
    EXPECT_GE(seconds, 2.5);
    EXPECT_LE(seconds, 5.0);
    EXPECT_TRUE(log.contains("timed out"));
}

TEST(ConnectAttemptLog, AConnectionResetsTheIntervalAndTheCapIsFourMinutes)
{
    Poco::Timestamp now;
    Utils::ConnectAttemptLog attempts(now);
    EXPECT_FALSE(attempts.shouldLog(now));
    attempts.logNextAttempt(now);
    EXPECT_TRUE(attempts.shouldLog(now));
    for (int failure = 0; failure < 12; ++failure)
        attempts.loggedFailure(now);
    EXPECT_EQ(attempts.interval(), 256000000);
    attempts.connected(now);
    EXPECT_EQ(attempts.interval(), 1000000);
    EXPECT_TRUE(attempts.shouldLog(now)) << "the next failure is logged at once";
}

// ---- Status messages ------------------------------------------------------------------

TEST_F(SchedulerClientTest, AnIdleAgentSendsAnEmptyStatusEveryTimeOut)
{
    startStatus(scheduler.port());
    ASSERT_TRUE(waitForStatuses(3));
    for (size_t index = 1; index < 3; ++index)
    {
        auto message = status(index);
        ASSERT_TRUE(message);
        EXPECT_TRUE(message->getBuildJobsForScheduling().empty());
        EXPECT_TRUE(message->getBuildJobsForCancelling().empty());
        EXPECT_EQ(message->getCacheOperation().getCacheOperationId(), Utils::CacheOperationNone);
        EXPECT_EQ(message->getAgentIdentifier().getUuid(), kAgentUuid);
        EXPECT_EQ(message->getNumBuildSlots(), 2u);
        EXPECT_GE(message->getMachineStats().number_logical_cores, 1);
    }
}

TEST_F(SchedulerClientTest, AJobWakesTheWorkerAndIsOfferedOnce)
{
    config->setInt("scheduler.poll_timer.send_agent_status_wait_timeout_seconds", 300);
    startStatus(scheduler.port());
    ASSERT_TRUE(scheduler.waitFor([&] { return statusClient->isRegistered(); }));
    BuildJobPtr job = enterJob();
    ASSERT_TRUE(waitForStatuses(1)) << "long before the time-out";
    auto first = status(0);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->getBuildJobsForScheduling().size(), 1u);
    EXPECT_EQ(first->getBuildJobsForScheduling().begin()->second->getUuid(), job->getUuid());
    EXPECT_EQ(compileItem(first->getBuildJobsForScheduling().begin()->second)->getSchedulingStatus(),
              Unscheduled)
        << "the offer travels unscheduled";
    EXPECT_EQ(compileItem(job)->getSchedulingStatus(), NotifiedSchedulerWaiting);
    EXPECT_TRUE(
        log.contains("Sending to Scheduler : 1 Jobs For Scheduling, 0 Cancelling Jobs, 0 new cache entries"));

    builder->broadcastBuildJobsUpdated();
    ASSERT_TRUE(waitForStatuses(2));
    EXPECT_TRUE(status(1)->getBuildJobsForScheduling().empty()) << "not offered again";
    EXPECT_EQ(status(1)->getBuildQueueStats().getNotifiedSchedulerWaiting(), 1u);
}

TEST_F(SchedulerClientTest, AJobEnteredBeforeTheWorkerWaitsIsOfferedAtOnce)
{
    config->setInt("scheduler.poll_timer.send_agent_status_wait_timeout_seconds", 300);
    start<LateWorkerBuilder>();
    auto& late = static_cast<LateWorkerBuilder&>(*builder);
    startStatus(scheduler.port());
    ASSERT_TRUE(late.entered.tryWait(30000)) << "the worker reached its registration";
    ASSERT_TRUE(scheduler.waitFor([&] { return statusClient->isRegistered(); }));
    BuildJobPtr job = enterJob(); // its wake-up finds no waiter yet
    late.release.set();
    ASSERT_TRUE(waitForStatuses(1)) << "long before the time-out";
    auto first = status(0);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->getBuildJobsForScheduling().size(), 1u);
    EXPECT_EQ(first->getBuildJobsForScheduling().begin()->second->getUuid(), job->getUuid());
    EXPECT_EQ(compileItem(job)->getSchedulingStatus(), NotifiedSchedulerWaiting);
}

TEST_F(SchedulerClientTest, WhatAFailedStatusCarriedTravelsWithTheNextOne)
{
    config->setInt("scheduler.poll_timer.send_agent_status_wait_timeout_seconds", 300);
    // The job waits for the new connection however long the reconnection takes.
    config->setInt("scheduler.poll_timer.build_without_scheduler_after_milliseconds", 3600000);
    cache->setWorkTempDirectoryPath(tree.path("var/opt/Quarn/work-temp"));
    FailingStatusClient& client = startStatus<FailingStatusClient>(scheduler.port());
    ASSERT_TRUE(scheduler.waitFor([&] { return client.isRegistered(); }));
    client.failures = 1;
    cache->createTestData(tree.path("var/opt/Quarn/work-temp"), kAgentUuid, 3, 16);
    BuildJobPtr job = enterJob();
    ASSERT_TRUE(scheduler.waitFor([&] { return registrations("SchedulerClientStatus") == 2; }))
        << "the failed send broke the connection";
    builder->broadcastBuildJobsUpdated();
    ASSERT_TRUE(waitForStatuses(1));
    auto sent = status(0);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->getNewCacheEntrys().size(), 3u);
    ASSERT_EQ(sent->getBuildJobsForScheduling().size(), 1u) << "offered again";
    EXPECT_EQ(compileItem(job)->getSchedulingStatus(), NotifiedSchedulerWaiting);
}

// ---- Outages ---------------------------------------------------------------------------

TEST_F(SchedulerClientTest, AnOfferTheLostConnectionCarriedIsOfferedAgainOnTheNextOne)
{
    config->setInt("scheduler.poll_timer.send_agent_status_wait_timeout_seconds", 300);
    config->setInt("scheduler.poll_timer.build_without_scheduler_after_milliseconds", 3600000);
    startStatus(scheduler.port());
    ASSERT_TRUE(scheduler.waitFor([&] { return statusClient->isRegistered(); }));
    BuildJobPtr job = enterJob();
    ASSERT_TRUE(waitForStatuses(1));
    ASSERT_EQ(status(0)->getBuildJobsForScheduling().size(), 1u);
    ASSERT_EQ(compileItem(job)->getSchedulingStatus(), NotifiedSchedulerWaiting);

    // The scheduler restarts before it decided: the offer went with it.
    scheduler.restart();
    ASSERT_TRUE(scheduler.waitFor([&] { return registrations("SchedulerClientStatus") == 2; }));
    auto offers = [&]
    {
        size_t count = 0;
        for (const std::string& text : scheduler.receivedTexts(MsgSchedulerAgentStatus::messageName()))
        {
            auto message = parseStatus(text);
            count += message && message->getBuildJobsForScheduling().size() == 1 &&
                             message->getBuildJobsForScheduling().begin()->second->getUuid() == job->getUuid()
                         ? 1
                         : 0;
        }
        return count;
    };
    ASSERT_TRUE(scheduler.waitFor([&] { return offers() == 2; })) << "offered again on the new connection";
    EXPECT_EQ(compileItem(job)->getSchedulingStatus(), NotifiedSchedulerWaiting);
    EXPECT_EQ(compileItem(job)->getBuildStatus(), Pending) << "left to the scheduler, not built here";
}

TEST_F(SchedulerClientTest, WithoutARegisteredConnectionTheAgentBuildsItsOwnJobsAndSaysSo)
{
    // Only the closed connection itself can tell the agent: no status is due.
    config->setInt("scheduler.poll_timer.send_agent_status_wait_timeout_seconds", 300);
    installFakeCompiler();
    auto gone = std::make_unique<TestSupport::ScriptedScheduler>();
    gone->setClusterInfo(statusClusterInfo());
    clusterInfo = [this] { return statusClient->getLiveSchedulerInfo(); };
    start();
    startStatus(gone->port());
    ASSERT_TRUE(scheduler.waitFor([&] { return statusClient->getLiveSchedulerInfo().isOnline(); }));
    BuildJobPtr offered = enterCompilableJob("offered.cpp");
    ASSERT_TRUE(gone->waitFor([&] { return gone->received(MsgSchedulerAgentStatus::messageName()) >= 1; }));
    ASSERT_TRUE(
        waitFor([&] { return compileItem(offered)->getSchedulingStatus() == NotifiedSchedulerWaiting; }));
    Tracker offeredTracker(*builder, offered);

    // The scheduler goes for good, before it decided.
    gone.reset();
    ASSERT_TRUE(waitFor([&] { return !statusClient->getLiveSchedulerInfo().isOnline(); }))
        << "the hook hears of it without waiting for a status";
    EXPECT_TRUE(statusClient->getSchedulerInfo().isOnline()) << "the cached record stays as it was";
    BuildJobPtr later = enterCompilableJob("later.cpp");
    EXPECT_EQ(compileItem(later)->getSchedulingStatus(), ScheduledToLocalAgent) << "built here at once";
    Tracker laterTracker(*builder, later);
    for (Tracker* tracker : {&offeredTracker, &laterTracker})
    {
        auto result = tracker->result();
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(result->getExitStatus(), 0) << result->getOutput();
        tracker->join();
    }
    EXPECT_EQ(compileItem(offered)->getSchedulingStatus(), ScheduledToLocalAgent);
    EXPECT_TRUE(log.contains("this agent builds its own jobs"));
    EXPECT_EQ(builder->getNumberOfBuildJobs(), 0u);
}

TEST_F(SchedulerClientTest,
       OffersToAFrozenSchedulerAreBuiltHereAndItsThawBringsARegistrationAndALateDecisionIsDeclined)
{
    boundTheWaitForTheScheduler();
    installFakeCompiler();
    clusterInfo = [this] { return statusClient->getLiveSchedulerInfo(); };
    start();
    startStatus(scheduler.port());
    startJobs();
    ASSERT_TRUE(scheduler.waitFor([&] { return statusClient->getLiveSchedulerInfo().isOnline(); }));
    BuildJobPtr offered = enterCompilableJob("offered.cpp");
    ASSERT_TRUE(waitForStatuses(1));
    ASSERT_EQ(status(0)->getBuildJobsForScheduling().size(), 1u);
    Tracker tracker(*builder, offered);

    // The connection stays up and takes what is sent; nothing is answered.
    scheduler.freeze();
    auto result = tracker.result();
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->getExitStatus(), 0) << result->getOutput();
    tracker.join();
    EXPECT_EQ(compileItem(offered)->getSchedulingStatus(), ScheduledToLocalAgent);
    EXPECT_TRUE(waitFor(
        [&]
        {
            return log.contains(
                "The Scheduler did not answer within 1.000 secs while this agent's offers wait: "
                "the connection [for SchedulerClientStatus] is taken as lost");
        }))
        << "an offer that waits has the scheduler asked";
    EXPECT_TRUE(
        log.contains("The Scheduler has not decided on 1 offers within 0.100 secs: this agent builds them"));
    EXPECT_EQ(registrations("SchedulerClientStatus"), 1u);

    scheduler.thaw();
    ASSERT_TRUE(scheduler.waitFor(
        [&] {
            return registrations("SchedulerClientStatus") == 2 &&
                   statusClient->getLiveSchedulerInfo().isOnline();
        }))
        << "registered again once it answers: " << registrations("SchedulerClientStatus") << " registrations";
    EXPECT_EQ(builder->getNumberOfBuildJobs(), 0u);

    // Its decision on the old offer comes late, for a job no longer here: the
    // next status tells it the job is cancelled, so that the slot it gave the
    // job is free again, and only that status does.
    ASSERT_TRUE(scheduler.waitFor([&] { return scheduler.assignmentSubscribers() >= 1; }));
    auto late = std::make_shared<BuildJob>(*offered);
    late->setAssignedAgent(builder->getContext().thisAgent());
    compileItem(late)->setSchedulingStatus(ScheduledToLocalAgent);
    Quarn::TestSupport::setBuildStatus(*compileItem(late), Pending);
    MsgGetScheduledJobsResponse response;
    BuildJobMap scheduledMap;
    addBuildJobToMap(scheduledMap, late);
    response.setScheduledBuildJobs(scheduledMap);
    size_t at = scheduler.received(MsgSchedulerAgentStatus::messageName());
    scheduler.pushAssignment(response.toString());
    // A status may leave before the decision is applied: the first one that
    // carries a cancellation is the one that tells it.
    ASSERT_TRUE(scheduler.waitFor(
        [&]
        {
            for (; at < scheduler.received(MsgSchedulerAgentStatus::messageName()); ++at)
                if (!status(at)->getBuildJobsForCancelling().empty())
                    return true;
            return false;
        }));
    const auto declined = status(at)->getBuildJobsForCancelling();
    ASSERT_EQ(declined.size(), 1u);
    EXPECT_EQ(declined.begin()->second->getUuid(), offered->getUuid());
    EXPECT_EQ(compileItem(declined.begin()->second)->getBuildStatus(), Cancelling);
    EXPECT_EQ(compileItem(offered)->getBuildStatus(), Succeeded) << "the job built here is not touched";
    EXPECT_TRUE(log.contains("Scheduler has decided on 'offered.cpp', which this agent no longer holds"));

    enterJob();
    ASSERT_TRUE(waitForStatuses(at + 2));
    EXPECT_TRUE(status(at + 1)->getBuildJobsForCancelling().empty()) << "told once";
}

// With the default bounds (the handshake's 10 seconds and
// `build_without_scheduler_after_milliseconds` 2000), the offer made to a
// scheduler that froze is built here about 3 seconds later: the offer waits 2
// seconds, and the question whether the scheduler still answers 1 at most.
TEST_F(SchedulerClientTest, WithTheDefaultBoundsTheOfferOfAFrozenSchedulerIsBuiltHereWithinAboutThreeSeconds)
{
    installFakeCompiler();
    startStatus(scheduler.port());
    // Frozen once the exchanges of the registration are over: one that waits on
    // a scheduler frozen under it gives the connection up at the handshake's bound.
    ASSERT_TRUE(scheduler.waitFor([&] { return statusClient->getLiveSchedulerInfo().isOnline(); }));
    ASSERT_TRUE(waitForStatuses(1));
    scheduler.freeze();
    const Poco::Timestamp frozen;
    BuildJobPtr offered = enterCompilableJob("frozen.cpp");
    Tracker tracker(*builder, offered);
    ASSERT_TRUE(
        waitFor([&] { return compileItem(offered)->getSchedulingStatus() == ScheduledToLocalAgent; }));
    const double seconds = static_cast<double>(frozen.elapsed()) / 1000000.0;
    std::cout << "The offer was built here " << seconds << " s after the scheduler froze" << std::endl;
    EXPECT_LT(seconds, 6.0) << "about 3 s: 2 waiting, 1 asking";
    auto result = tracker.result();
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->getExitStatus(), 0) << result->getOutput();
    tracker.join();
    EXPECT_TRUE(log.contains("The Scheduler did not answer within 1.000 secs while this agent's offers wait: "
                             "the connection [for SchedulerClientStatus] is taken as lost"));
    EXPECT_TRUE(
        log.contains("The Scheduler has not decided on 1 offers within 2.000 secs: this agent builds them"));
    scheduler.thaw();
}

// The scheduler is away for a while: the jobs this agent kept for its absence
// and has not started go back to it once the agent is registered again, so
// that other agents take them instead of one slot here doing them in turn.
TEST_F(SchedulerClientTest,
       JobsKeptHereForTheSchedulersAbsenceThatHaveNotStartedAreOfferedAgainOnceRegistered)
{
    boundTheWaitForTheScheduler();
    config->setInt("number_of_build_slots", 1);
    installGatedCompiler(true);
    clusterInfo = [this] { return statusClient->getLiveSchedulerInfo(); };
    start();
    startStatus(scheduler.port());
    startJobs();
    ASSERT_TRUE(scheduler.waitFor([&] { return statusClient->getLiveSchedulerInfo().isOnline(); }));

    // Offered to a scheduler that does not answer, taken back and built here:
    // one compiles behind the closed gate, the other waits for the one slot.
    scheduler.freeze();
    BuildJobPtr first = enterCompilableJob("first.cpp");
    BuildJobPtr second = enterCompilableJob("second.cpp");
    ASSERT_TRUE(scheduler.waitFor(
        [&]
        {
            return compilersRunning() == 1 &&
                   compileItem(first)->getSchedulingStatus() == ScheduledToLocalAgent &&
                   compileItem(second)->getSchedulingStatus() == ScheduledToLocalAgent;
        }));
    const BuildJobPtr waiting = compileItem(first)->getBuildStatus() == Pending ? first : second;
    ASSERT_EQ(compileItem(waiting)->getBuildStatus(), Pending);

    scheduler.thaw();
    ASSERT_TRUE(scheduler.waitFor([&] { return registrations("SchedulerClientStatus") == 2; }));
    ASSERT_TRUE(scheduler.waitFor(
        [&] { return compileItem(waiting)->getSchedulingStatus() == NotifiedSchedulerWaiting; }))
        << "offered again, not kept for the slot here";
    EXPECT_EQ(compileItem(waiting)->getBuildStatus(), Pending);
    EXPECT_TRUE(waiting->getAssignedAgent().getKey().empty());
    EXPECT_TRUE(log.contains(Agent::Texts::RETURNED_TO_SCHEDULER));
    openGate();
}

// A scheduler that answers but whose decisions never come (its long-poll to
// this agent is gone): the offer is built here within the last resort's bound
// (30 times the bound for a silent scheduler) and the scheduler is told it is
// withdrawn; the connection stays.
TEST_F(SchedulerClientTest, AnOfferTheSchedulerLeavesUndecidedIsBuiltHereAndWithdrawnWhileTheConnectionStays)
{
    boundTheWaitForTheScheduler();
    installFakeCompiler();
    startStatus(scheduler.port());
    ASSERT_TRUE(scheduler.waitFor([&] { return statusClient->isRegistered(); }));
    BuildJobPtr job = enterCompilableJob("undecided.cpp");
    Tracker tracker(*builder, job);
    auto result = tracker.result();
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->getExitStatus(), 0) << result->getOutput();
    tracker.join();
    EXPECT_EQ(compileItem(job)->getSchedulingStatus(), ScheduledToLocalAgent);
    EXPECT_TRUE(
        log.contains("The Scheduler has not decided on 1 offers within 3.000 secs: this agent builds them"));
    ASSERT_TRUE(scheduler.waitFor(
        [&]
        {
            for (size_t index = 0; index < scheduler.received(MsgSchedulerAgentStatus::messageName());
                 ++index)
            {
                const auto cancelling = status(index)->getBuildJobsForCancelling();
                if (cancelling.size() == 1 && cancelling.begin()->second->getUuid() == job->getUuid())
                    return compileItem(cancelling.begin()->second)->getBuildStatus() == Cancelling &&
                           cancelling.begin()->second->getAssignedAgent().getKey().empty();
            }
            return false;
        }))
        << "the scheduler drops the offer and places it nowhere";
    EXPECT_EQ(registrations("SchedulerClientStatus"), 1u) << "the connection stays";
    EXPECT_TRUE(statusClient->isConnectedAndRegistered());
    EXPECT_FALSE(log.contains("The Scheduler did not answer"));
}

// An offer waits for the scheduler only while this agent has no slot free for
// it: with the one slot busy, it stays the scheduler's to place.
TEST_F(SchedulerClientTest, AnUndecidedOfferWaitsForTheSchedulerWhileNoSlotHereIsFree)
{
    boundTheWaitForTheScheduler();
    config->setInt("number_of_build_slots", 1);
    installGatedCompiler(true);
    startStatus(scheduler.port());
    ASSERT_TRUE(scheduler.waitFor([&] { return statusClient->isRegistered(); }));
    BuildJobPtr first = enterCompilableJob("first.cpp");
    ASSERT_TRUE(waitFor([&] { return compilersRunning() == 1; })) << "built here within the bound";
    const size_t handshakes = scheduler.received("Connect");
    BuildJobPtr second = enterCompilableJob("second.cpp");
    // Offers that wait two seconds make the worker ask whether the scheduler
    // answers, right after it looked for offers to build here: well beyond the bound.
    ASSERT_TRUE(scheduler.waitFor([&] { return scheduler.received("Connect") > handshakes; }));
    EXPECT_EQ(compileItem(second)->getSchedulingStatus(), NotifiedSchedulerWaiting);
    openGate();
    ASSERT_TRUE(waitFor([&] { return compileItem(second)->getSchedulingStatus() == ScheduledToLocalAgent; }))
        << "built here once the slot is free";
}

TEST_F(SchedulerClientTest, ARegistrationKeepsTheSlotsOfRunningCompilesBusy)
{
    config->setInt("number_of_build_slots", 1);
    installGatedCompiler(true);
    startStatus(scheduler.port());
    ASSERT_TRUE(scheduler.waitFor([&] { return statusClient->isRegistered(); }));
    // The status worker gives the scheduler back what was kept here for its
    // absence once it sees the registration, before the status it then sends:
    // the job is entered after that, so that it stays here.
    ASSERT_TRUE(
        scheduler.waitFor([&] { return scheduler.received(MsgSchedulerAgentStatus::messageName()) > 0; }));
    online = false; // the jobs are built here
    BuildJobPtr running = enterCompilableJob("running.cpp");
    Tracker runningTracker(*builder, running);
    ASSERT_TRUE(waitFor([&] { return compilersRunning() > 0; }));

    scheduler.restart();
    ASSERT_TRUE(scheduler.waitFor([&] { return registrations("SchedulerClientStatus") == 2; }));
    // A status sent on the new connection comes after the agent gave the
    // scheduler back what it kept for its absence; the next job, entered
    // after it, stays here. The statuses of the first connection are still
    // on record, so only a later one counts.
    const size_t statusesBefore = scheduler.received(MsgSchedulerAgentStatus::messageName());
    ASSERT_TRUE(scheduler.waitFor(
        [&]
        {
            auto texts = scheduler.receivedTexts(MsgSchedulerAgentStatus::messageName());
            return texts.size() > statusesBefore &&
                   texts.back().find(running->getUuid()) != std::string::npos;
        }))
        << "the status after the registration reports the slot busy";
    BuildJobPtr next = enterCompilableJob("next.cpp");
    Tracker nextTracker(*builder, next);
    openGate();
    expectEachSucceeds({&runningTracker, &nextTracker});
    EXPECT_EQ(maxConcurrentCompilers(), 1);
}

TEST_F(SchedulerClientTest, AStatusCarriesAtMostAThousandNewCacheEntries)
{
    config->setInt("scheduler.poll_timer.send_agent_status_wait_timeout_seconds", 300);
    cache->setWorkTempDirectoryPath(tree.path("var/opt/Quarn/work-temp"));
    cache->createTestData(tree.path("var/opt/Quarn/work-temp"), kAgentUuid, 1500, 16);
    ASSERT_EQ(cache->getNewEntrysCount(), 1500u);
    startStatus(scheduler.port());
    ASSERT_TRUE(scheduler.waitFor([&] { return statusClient->isRegistered(); }));
    builder->broadcastBuildJobsUpdated();
    ASSERT_TRUE(waitForStatuses(1));
    EXPECT_EQ(status(0)->getNewCacheEntrys().size(), 1000u);
    builder->broadcastBuildJobsUpdated();
    ASSERT_TRUE(waitForStatuses(2));
    EXPECT_EQ(status(1)->getNewCacheEntrys().size(), 500u);
    EXPECT_EQ(cache->getNewEntrysCount(), 0u);
}

TEST_F(SchedulerClientTest, APurgeIsReportedOnceAsOperationOne)
{
    config->setInt("scheduler.poll_timer.send_agent_status_wait_timeout_seconds", 300);
    startStatus(scheduler.port());
    ASSERT_TRUE(scheduler.waitFor([&] { return statusClient->isRegistered(); }));
    builder->broadcastBuildJobsUpdated();
    ASSERT_TRUE(waitForStatuses(1)); // reports the cache's state when the agent started
    cache->cacheOperation(Utils::CacheOperation(Utils::CacheOperationPurgeForAgent, kAgentUuid), false);
    builder->broadcastBuildJobsUpdated();
    ASSERT_TRUE(waitForStatuses(2));
    const Utils::CacheOperation reported = status(1)->getCacheOperation();
    EXPECT_EQ(reported.getCacheOperationId(), Utils::CacheOperationPurgeOldForAgent);
    EXPECT_EQ(reported.getLastAccessed(), cache->getLastPurged());
    EXPECT_EQ(reported.getAgentUuid(), kAgentUuid);
    builder->broadcastBuildJobsUpdated();
    ASSERT_TRUE(waitForStatuses(3));
    EXPECT_EQ(status(2)->getCacheOperation().getCacheOperationId(), Utils::CacheOperationNone);
}

TEST_F(SchedulerClientTest, CachingDisabledInTheAgentsConfigurationStaysDisabled)
{
    config->setBool("cache.enabled", false);
    cache = std::make_unique<Utils::Cache>();
    cache->initialize(false, tree.path("var/opt/Quarn/cache") + "/", "quarn-agent", 500, false, 500);
    startStatus(scheduler.port());
    ASSERT_TRUE(scheduler.waitFor([&] { return statusClient->isRegistered(); }));
    ASSERT_TRUE(scheduler.waitFor([&] { return statusClient->getSchedulerInfo().isOnline(); }));
    EXPECT_TRUE(log.contains("Caching within the cluster is enabled"));
    EXPECT_TRUE(log.contains("Caching for this Agent is explicitly disabled in the config files"));
    EXPECT_FALSE(statusClient->getSchedulerInfo().isCachingEnabled());
    EXPECT_FALSE(cache->isEnabled());
}

// ---- The scheduler's answers ----------------------------------------------------------

TEST_F(SchedulerClientTest, CancellationsAreAppliedBeforeAssignments)
{
    startJobs();
    ASSERT_TRUE(scheduler.waitFor([&] { return scheduler.assignmentSubscribers() == 1; }));
    BuildJobPtr own = enterJob();
    compileItem(own)->setSchedulingStatus(NotifiedSchedulerWaiting);
    BuildJobPtr forOther = enterJob();
    compileItem(forOther)->setSchedulingStatus(ScheduledFromRemoteAgent);

    auto assigned = std::make_shared<BuildJob>(*own);
    assigned->setAssignedAgent(builder->getContext().thisAgent());
    compileItem(assigned)->setSchedulingStatus(ScheduledToLocalAgent);
    auto cancelled = std::make_shared<BuildJob>(*forOther);
    Quarn::TestSupport::setBuildStatus(*compileItem(cancelled), Cancelling);
    MsgGetScheduledJobsResponse response;
    BuildJobMap scheduledMap, cancellingMap;
    addBuildJobToMap(scheduledMap, assigned);
    addBuildJobToMap(cancellingMap, cancelled);
    response.setScheduledBuildJobs(scheduledMap);
    response.setCancellingBuildJobs(cancellingMap);
    scheduler.pushAssignment(response.toString());

    ASSERT_TRUE(waitFor([&] { return compileItem(own)->getSchedulingStatus() == ScheduledToLocalAgent; }));
    // The Builder may already have finished the cancellation.
    const auto forOtherStatus = compileItem(forOther)->getBuildStatus();
    EXPECT_TRUE(forOtherStatus == Cancelling || forOtherStatus == Cancelled) << forOtherStatus;
    EXPECT_TRUE(log.contains("Received 1 Scheduled Build Jobs and 1 Cancelling Build Jobs from Scheduler"));
    const auto lines = log.lines();
    auto position = [&](const std::string& text)
    {
        return std::find_if(lines.begin(), lines.end(),
                            [&](const std::string& line) { return line.find(text) != std::string::npos; }) -
               lines.begin();
    };
    EXPECT_LT(position("Scheduler has cancelled build of"), position("Scheduler has assigned"));
}

TEST_F(SchedulerClientTest, ASecondCacheOperationWhileTheFirstRunsIsDropped)
{
    auto gated = std::make_unique<GatedCache>();
    gated->initialize(true, tree.path("var/opt/Quarn/cache2") + "/", "quarn-agent", 500, false, 500);
    GatedCache& gate = *gated;
    cache = std::move(gated);
    startJobs();
    ASSERT_TRUE(scheduler.waitFor([&] { return scheduler.assignmentSubscribers() == 1; }));
    MsgGetScheduledJobsResponse response;
    response.setAgentCacheOperation(Utils::CacheOperation(Utils::CacheOperationPurgeForAgent, kAgentUuid));
    scheduler.pushAssignment(response.toString());
    gate.started.wait(30000);
    scheduler.pushAssignment(response.toString());
    ASSERT_TRUE(waitFor([&] { return log.contains("is already in progress... Try again later."); }));
    EXPECT_EQ(log.count("Received CacheOperation request to"), 2u);
    gate.release.set();
}

TEST_F(SchedulerClientTest, SchedulerStoppingEndsTheSubscriptionAndAnotherMessageIsSkipped)
{
    startJobs();
    ASSERT_TRUE(scheduler.waitFor([&] { return scheduler.assignmentSubscribers() == 1; }));
    BuildJobPtr own = enterJob();
    compileItem(own)->setSchedulingStatus(NotifiedSchedulerWaiting);

    scheduler.pushAssignment(Utils::Messages::MsgClusterInfoResponse().toString());
    auto assigned = std::make_shared<BuildJob>(*own);
    compileItem(assigned)->setSchedulingStatus(ScheduledToLocalAgent);
    MsgGetScheduledJobsResponse response;
    BuildJobMap scheduledMap;
    addBuildJobToMap(scheduledMap, assigned);
    response.setScheduledBuildJobs(scheduledMap);
    scheduler.pushAssignment(response.toString());
    ASSERT_TRUE(waitFor([&] { return compileItem(own)->getSchedulingStatus() == ScheduledToLocalAgent; }))
        << "the connection stayed";
    EXPECT_TRUE(log.contains("Received unexpected Msg of Name : ClusterInfoResponse"));
    EXPECT_EQ(scheduler.received("GetScheduledJobs"), 1u);

    MsgGetScheduledJobsResponse stopping;
    stopping.setStatus(MsgGetScheduledJobsResponse::StatusStopping,
                       MsgGetScheduledJobsResponse::StoppingDescription);
    scheduler.pushAssignment(stopping.toString());
    ASSERT_TRUE(scheduler.waitFor([&] { return scheduler.received("GetScheduledJobs") == 2u; }));
    EXPECT_TRUE(log.contains(
        "Getting ScheduledJobs from Scheduler gives response error : '1 : Scheduler is stopping'"));
    EXPECT_EQ(registrations("SchedulerClientScheduledJobs"), 2u);
}
} // namespace Quarn::AgentTesting

// The conversations that hold a connection thread: an agent's assignment
// long-poll and status stream, a monitor's agents-list long-poll, and the relay
// of cache operations to the agents' long-polls.

#include "scheduler/Scheduler.h"
#include "scheduler/SchedulerTexts.h"
#include "utils/Logging.h"
#include "utils/Messages/MsgCreator.h"
#include "utils/PeerText.h"

#include <Poco/Net/NetException.h>
#include <Poco/Semaphore.h>

#include <climits>
#include <exception>

namespace Quarn::Scheduler
{
using Utils::AgentPtr;
using Utils::Build::BuildJobMap;
using Utils::Messages::MsgGetScheduledJobsResponse;
using Utils::Messages::MsgSchedulerAgentStatus;

namespace
{
// A loop's own wake-up semaphore, registered in a waiter set while it lives.
class Waiter
{
public:
    // The semaphore joins the set on construction and leaves it on destruction, so a broadcast on
    // the set reaches only loops still inside their Waiter's scope.
    explicit Waiter(Utils::Semaphores& set) : waiters(set) { waiters.add(&semaphore); }
    ~Waiter() { waiters.remove(&semaphore); }
    // Not copyable, because the set holds a pointer to this object's own semaphore.
    Waiter(const Waiter&) = delete;
    Waiter& operator=(const Waiter&) = delete;

    // A wake-up and the time-out are treated alike.
    void wait() { Utils::Semaphores::tryWait(semaphore, Texts::LONG_POLL_WAIT_MILLISECONDS); }

private:
    Utils::Semaphores& waiters;
    // Starts at zero, so the first wait blocks until a wake-up or the time-out; the INT_MAX
    // ceiling keeps piled-up wake-ups far from the maximum.
    Poco::Semaphore semaphore{0, INT_MAX};
};
} // namespace

// ---- Assignment long-poll ------------------------------------------------------

void Scheduler::agentGetScheduledJobsLoop(Utils::Messages::MsgGetScheduledJobs& request,
                                          Utils::MsgStreamSocket& socket)
{
    // Copied once from the request; every pass reads the peer address, port and key from this
    // copy.
    Utils::AgentIdentifier identifier = request.getAgentIdentifier();
    // Chosen by the peer: as a log line shows it.
    const std::string hostname = Utils::escapedForLog(identifier.getHostname());
    {
        // The Waiter's scope closes before the final log line, so the semaphore has left the set
        // by then. A scheduledJobsWaiters.broadcast, from unscheduleAgentJobs or the cache relays
        // below, cuts a wait short.
        Waiter waiter(scheduledJobsWaiters);
        try
        {
            // A pass either sends something or finds nothing pending and returns Continue. The
            // loop then sleeps until a broadcast or the long-poll time-out, and it ends on the
            // first End.
            while (agentJobsPass(request, socket, identifier) == Pass::Continue)
                waiter.wait();
        }
        catch (const Poco::Net::ConnectionAbortedException& e)
        {
            // An aborted connection is logged and rethrown with the hostname in its text, so the
            // caller still sees the abort; any other exception is logged and swallowed here.
            std::string text =
                Poco::format(Texts::JOBS_SUBSCRIBE_ABORTED, hostname, Utils::escapedForLog(e.displayText()));
            QUARN_LOG_DEBUG(text.c_str());
            throw Poco::Net::ConnectionAbortedException(text);
        }
        catch (...)
        {
            QUARN_LOG_CURRENT_EXCEPTION({Texts::JOBS_SUBSCRIBE_ERROR, Texts::JOBS_SUBSCRIBE_ERROR,
                                         Texts::JOBS_SUBSCRIBE_UNKNOWN_ERROR,
                                         Utils::ExceptionTextOrigin::MayHoldPeerText},
                                        hostname);
        }
    }
    QUARN_LOG_DEBUG(Texts::FINISHED_JOBS_SUBSCRIBE, hostname);
}

// One round of the assignment long-poll: check for stop; check that the connection, its agent and
// an open state still exist; check that the agent bound to the connection has the key the request
// claims. Then gather jobs and any pending cache operation and send them. It returns Continue when
// nothing was pending or the send succeeded, and End on every refusal or failed send.
Scheduler::Pass Scheduler::agentJobsPass(Utils::Messages::MsgGetScheduledJobs& request,
                                         Utils::MsgStreamSocket& socket, Utils::AgentIdentifier& identifier)
{
    const std::string host = identifier.getPeerIpAddress();
    const unsigned port = identifier.getPeerIpPort();
    QUARN_LOG_DEBUG(Texts::CHECKING_FOR_JOBS, Utils::escapedForLog(identifier.getHostname()), host, port);
    MsgGetScheduledJobsResponse response;
    if (stopping.load())
    {
        // Tested before the connection, which stop may already have let go.
        response.setStatus(MsgGetScheduledJobsResponse::StatusStopping,
                           MsgGetScheduledJobsResponse::StoppingDescription);
        // After this reply, End makes the caller leave its loop.
        socket.sendMessage(response.toString());
        return Pass::End;
    }
    AgentPtr agent;
    {
        // A read lock is enough for the lookup, and the agent pointer is copied out, so the lock
        // is released before any queue or socket work.
        Utils::RankedRWLock::ReadGuard lock(agentConnectionsLock);
        AgentConnectionPtr connection = findAgentConnection(agentConnections, host, port);
        if (!connection)
        {
            QUARN_LOG_DEBUG(Texts::NO_CONNECTION_JOBS_LOOP, Utils::escapedForLog(identifier.getHostname()));
            return Pass::End;
        }
        agent = connection->getAgent();
        if (!agent)
        {
            QUARN_LOG_DEBUG(Texts::NO_AGENT_JOBS_LOOP, Utils::escapedForLog(identifier.getHostname()));
            return Pass::End;
        }
        if (connection->isClosing())
        {
            QUARN_LOG_DEBUG(Texts::CONNECTION_CLOSING_JOBS_LOOP,
                            Utils::escapedForLog(identifier.getHostname()), host, port);
            return Pass::End;
        }
    }
    // Compares the agent bound to this connection with the key the request names, so a connection
    // only ever collects the jobs of its own agent.
    const std::string boundUuid = Utils::getAgentUuid(*agent);
    if (boundUuid != identifier.getKey())
    {
        QUARN_LOG_WARNING(Texts::FOREIGN_GET_SCHEDULED_JOBS, Utils::escapedForLog(identifier.getKey()), host,
                          port, Utils::escapedForLog(boundUuid));
        return Pass::End;
    }
    BuildJobMap deliveredScheduled;
    BuildJobMap deliveredCancelling;
    // Fills the response with copies of the jobs and puts the queues' own job pointers into the
    // delivered maps. It fails when the key is no longer registered or maps to a different agent
    // object than this connection's.
    if (!getScheduledJobs(request, response, deliveredScheduled, deliveredCancelling, agent))
        return Pass::End;
    // Taking the operation clears it from the agent, so one successful send delivers it once; an
    // id of zero means none was pending.
    const Utils::CacheOperation operation = takeCacheOperation(*agent);
    const bool hasOperation = operation.getCacheOperationId() != 0;
    // With nothing to send, no reply goes out and nothing is removed from the queues; the caller
    // waits and the next pass looks again.
    if (response.getScheduledBuildJobs().empty() && response.getCancellingBuildJobs().empty() &&
        !hasOperation)
        return Pass::Continue;
    if (hasOperation)
    {
        response.setAgentCacheOperation(operation);
        QUARN_LOG_INFO(Texts::NOTIFYING_CACHE_OPERATION, Utils::escapedForLog(identifier.getHostname()),
                       Utils::escapedForLog(operation.getCacheOperationName()));
    }
    QUARN_LOG_DEBUG(Texts::SENDING_JOBS, static_cast<unsigned>(response.getScheduledBuildJobs().size()),
                    static_cast<unsigned>(response.getCancellingBuildJobs().size()),
                    Utils::escapedForLog(identifier.getHostname()));
    // On a failed send the queues are left as they are, so the jobs stay queued. The operation is
    // restored only if no newer one was stored meanwhile.
    if (!socket.sendMessage(response.toString()))
    {
        if (hasOperation)
            putBackCacheOperation(*agent, operation);
        return Pass::End;
    }
    // Delivered jobs are removed only after a successful send, and only where the queue still
    // holds the very same job object. A job replaced under the same key in the meantime stays and
    // is sent next time.
    removeDelivered(deliveredScheduled, deliveredCancelling);
    return Pass::Continue;
}

// Reads and clears under cacheOperationsLock, so it cannot interleave with setCacheOperation or
// putBackCacheOperation; the returned copy has id zero when nothing was pending.
Utils::CacheOperation Scheduler::takeCacheOperation(Utils::Agent& agent)
{
    Utils::RankedMutex::ScopedLock lock(cacheOperationsLock);
    Utils::CacheOperation operation = agent.getNotifyAgentCacheOperation();
    if (operation.getCacheOperationId() != 0)
        agent.clearNotifyAgentCacheOperation();
    return operation;
}

// Fills only an empty slot: if setCacheOperation stored a newer operation while the send was
// failing, the newer one is kept.
void Scheduler::putBackCacheOperation(Utils::Agent& agent, const Utils::CacheOperation& operation)
{
    Utils::RankedMutex::ScopedLock lock(cacheOperationsLock);
    if (agent.getNotifyAgentCacheOperation().getCacheOperationId() == 0)
        agent.setNotifyAgentCacheOperation(operation);
}

// Overwrites any operation not yet delivered, so only the latest one reaches the agent.
void Scheduler::setCacheOperation(Utils::Agent& agent, const Utils::CacheOperation& operation)
{
    Utils::RankedMutex::ScopedLock lock(cacheOperationsLock);
    agent.setNotifyAgentCacheOperation(operation);
}

// ---- Status stream ---------------------------------------------------------------

void Scheduler::agentStatusLoop(MsgSchedulerAgentStatus& firstStatus, const std::string& peerHost,
                                Poco::UInt32 peerPort, Utils::MsgStreamSocket& socket)
{
    // Makes the first pass apply the status that came with the subscription instead of receiving a
    // new one.
    bool first = true;
    // Stop is tested before every pass; a receive time-out returns control here, so a stop is
    // noticed even when the agent sends nothing.
    while (!stopping.load())
    {
        try
        {
            if (agentStatusPass(firstStatus, first, peerHost, peerPort, socket) == Pass::End)
                return;
        }
        catch (const Poco::TimeoutException&)
        {
            // The receive time-out: look at the connection and the agent again.
        }
        catch (...)
        {
            // A broken socket would fail every further receive at once.
            return;
        }
    }
}

// One step of the status stream. It checks the connection, its agent and an open state, and that
// the registry still maps the key to that same agent object; then it applies one status.
Scheduler::Pass Scheduler::agentStatusPass(MsgSchedulerAgentStatus& firstStatus, bool& first,
                                           const std::string& peerHost, Poco::UInt32 peerPort,
                                           Utils::MsgStreamSocket& socket)
{
    const std::string key = firstStatus.getAgentIdentifier().getKey();
    AgentPtr agent;
    {
        Utils::RankedRWLock::ReadGuard lock(agentConnectionsLock);
        AgentConnectionPtr connection = findAgentConnection(agentConnections, peerHost, peerPort);
        if (!connection)
        {
            QUARN_LOG_DEBUG(Texts::NO_CONNECTION_STATUS_LOOP, Utils::escapedForLog(key));
            return Pass::End;
        }
        agent = connection->getAgent();
        if (!agent)
        {
            QUARN_LOG_DEBUG(Texts::NO_AGENT_STATUS_LOOP, Utils::escapedForLog(key));
            return Pass::End;
        }
        if (connection->isClosing())
        {
            QUARN_LOG_DEBUG(Texts::CONNECTION_CLOSING_STATUS_LOOP, Utils::escapedForLog(key), peerHost,
                            static_cast<unsigned>(peerPort));
            return Pass::End;
        }
    }
    // The registry must hold the very object bound to the connection; a different object under the
    // same key ends this stream.
    AgentPtr registered = findAgent(key);
    if (!registered)
    {
        QUARN_LOG_ERROR(Texts::STATUS_NOT_REGISTERED, Utils::escapedForLog(key));
        return Pass::End;
    }
    if (registered != agent)
    {
        QUARN_LOG_ERROR(Texts::STATUS_MISMATCH, Utils::escapedForLog(key));
        return Pass::End;
    }
    if (first)
    {
        first = false;
        updateAgentStatus(firstStatus, agent);
        return Pass::Continue;
    }
    std::string text;
    // A false return ends the stream; a time-out arrives instead as Poco::TimeoutException, caught
    // in agentStatusLoop.
    if (!socket.receiveMessage(text, true))
        return Pass::End;
    std::unique_ptr<MsgSchedulerAgentStatus> status =
        Utils::Messages::MsgCreator::createAs<MsgSchedulerAgentStatus>(text);
    // Text that does not parse as an agent status is skipped, and the stream stays open.
    if (!status)
        return Pass::Continue;
    if (status->getAgentIdentifier().getKey() != key)
    {
        // A status names the agent of its connection, or it is not applied.
        QUARN_LOG_ERROR(Texts::STATUS_MISMATCH, Utils::escapedForLog(status->getAgentIdentifier().getKey()));
        return Pass::End;
    }
    updateAgentStatus(*status, agent);
    return Pass::Continue;
}

// ---- Agents-list long-poll -------------------------------------------------------

void Scheduler::agentsListLoop(Utils::Messages::MsgSchedulerAgentsListGet&, const std::string& peerHost,
                               Poco::UInt32 peerPort, Utils::MsgStreamSocket& socket)
{
    // Sends the full list at once, then again after each wake-up or time-out. Stop is tested only
    // after a successful send, so a stopping scheduler still sends one last list.
    Waiter waiter(agentsListWaiters);
    while (sendAgentsList(peerHost, peerPort, socket) && !stopping.load())
        waiter.wait();
}

// Any exception while building or sending counts as a closed connection, so the loop ends with one
// debug line and nothing propagates.
bool Scheduler::sendAgentsList(const std::string& peerHost, Poco::UInt32 peerPort,
                               Utils::MsgStreamSocket& socket)
{
    try
    {
        Utils::Messages::MsgSchedulerAgentsListResponse response;
        getAgentsList(peerHost, response);
        if (socket.sendMessage(response.toString()))
            return true;
    }
    catch (...)
    {
    }
    QUARN_LOG_DEBUG(Texts::CONNECTION_CLOSED_BY_PEER_AT, peerHost, static_cast<unsigned>(peerPort));
    return false;
}

// ---- Cache-operation relay ---------------------------------------------------------

void Scheduler::cacheOperationForAgent(const Utils::CacheOperation& operation,
                                       Utils::Messages::MsgSchedulerCacheOperationResponse& response)
{
    // The agents read lock is held across storing the operation and the wake-up, so the agent
    // stays in the map throughout; cacheOperationsLock is taken inside it.
    Utils::RankedRWLock::ReadGuard lock(agentsLock);
    AgentPtr agent = Utils::findAgentInMap(agents, operation.getAgentUuid());
    if (!agent)
    {
        response.setStatus(Texts::CACHE_OPERATION_FAILED, Texts::AGENT_NOT_IN_CLUSTER);
        QUARN_LOG_ERROR(
            Texts::CANNOT_CACHE_OPERATION, Utils::escapedForLog(operation.getCacheOperationName()),
            Utils::escapedForLog(operation.getAgentUuid()), std::string(Texts::AGENT_NOT_IN_CLUSTER));
        return;
    }
    setCacheOperation(*agent, operation);
    // Wakes every assignment long-poll, so the target agent's pass picks the operation up without
    // waiting out the time-out; the other polls find nothing and wait again.
    scheduledJobsWaiters.broadcast();
    if (operation.getCacheOperationId() == 2)
        cache.cacheOperation(operation, false);
}

// Gives each registered agent its own copy carrying that agent's uuid, wakes all long-polls once,
// then hands every copy to the local cache, all under the agents read lock. With no agents
// registered, nothing is stored or handed on.
void Scheduler::cacheOperationForCluster(const Utils::CacheOperation& operation)
{
    Utils::RankedRWLock::ReadGuard lock(agentsLock);
    std::vector<Utils::CacheOperation> perAgent;
    for (const auto& [uuid, agent] : agents)
    {
        Utils::CacheOperation copy(operation);
        copy.setAgentUuid(uuid);
        setCacheOperation(*agent, copy);
        perAgent.push_back(copy);
    }
    scheduledJobsWaiters.broadcast();
    for (const Utils::CacheOperation& copy : perAgent)
        cache.cacheOperation(copy, false);
}
} // namespace Quarn::Scheduler

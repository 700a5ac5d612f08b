/*
 * Runs the status side of the scheduler connection through one client object whose worker thread
 * calls sendStatus in a loop. sendStatus keeps a semaphore registered with the Builder, waits on
 * it, and then lets sendOneStatus gather offers, cancellations, queue statistics and a capped
 * batch of new cache entries into one status message. Offers are marked before the send, and a
 * failed send undoes the mark and puts the cache entries back. While no connection is registered,
 * the loop measures the time away, and past buildWithoutSchedulerAfterMs it lets the Builder build
 * its own jobs. jobsUpdatesSeen ties startWorkerThread, sendOneStatus and RegisteredSemaphore
 * together, so a change that comes before the semaphore exists still wakes the worker.
 */
#include "agent/SchedulerClientStatus.h"

#include "agent/AgentTexts.h"
#include "agent/Builder.h"
#include "utils/Cache.h"
#include "utils/CacheOperation.h"
#include "utils/Config.h"
#include "utils/ConfigKeys.h"
#include "utils/LockOrder.h"
#include "utils/LockedField.h"
#include "utils/Logging.h"
#include "utils/MachineStatsWindows.h"
#include "utils/Messages/MsgClusterInfo.h"
#include "utils/Messages/MsgClusterInfoResponse.h"
#include "utils/Messages/MsgCreator.h"
#include "utils/Messages/MsgSchedulerAgentRegister.h"
#include "utils/Messages/MsgSchedulerAgentStatus.h"
#include "utils/PeerText.h"
#include "utils/Socket.h"

#include <Poco/Bugcheck.h>
#include <Poco/JSON/Object.h>
#include <Poco/Semaphore.h>
#include <Poco/Stopwatch.h>
#include <Poco/Util/Application.h>

#include <algorithm>
#include <optional>
#include <sstream>

namespace Quarn::Agent
{
using Utils::LockOrder;

using namespace Utils::Build;
namespace Messages = Utils::Messages;

namespace
{
// The current client. The constructor points it at the new object, and the destructor clears it
// only while it still points at that object.
SchedulerClientStatus* clientInstance = nullptr;
Poco::FastMutex instanceMutex;
// The largest 32-bit signed value, used as the maximum count of the worker's semaphore.
constexpr int kMaxSemaphoreCount = 2147483647;
// The longest single pause of the loop while no connection is registered.
constexpr long kNotRegisteredPauseMilliseconds = 1000;
// How often a waiting worker looks whether the scheduler closed the connection.
constexpr long kPeerCheckMilliseconds = 200;

// Poco stopwatches count microseconds, so an elapsed 1,500,000 gives 1.5.
double seconds(const Poco::Stopwatch& stopwatch)
{
    return static_cast<double>(stopwatch.elapsed()) / 1000000.0;
}

// The cost of one entry is the length of its stringified JSON object. Each call builds that full
// text once.
size_t entryTextSize(const Utils::CacheEntry& entry)
{
    Poco::JSON::Object object;
    entry.toJSON(object);
    std::ostringstream text;
    object.stringify(text);
    return text.str().size();
}

// Keeps in `taken` what one status may carry and puts the rest back.
void capNewEntries(Utils::Cache& cache, Utils::CacheEntryMap& taken)
{
    Utils::CacheEntryMap rest;
    size_t count = 0;
    size_t bytes = 0;
    // Greedy in map order. An entry that does not fit goes back, but smaller entries after it can
    // still fit. Example with the 16 MiB cap: entries of 10, 8 and 5 MiB keep 10 and 5 (15 MiB)
    // and return 8. A null entry costs 0 bytes but still counts toward the 1000-entry cap.
    for (auto it = taken.begin(); it != taken.end();)
    {
        const size_t size = it->second ? entryTextSize(*it->second) : 0;
        if (count < SchedulerClientStatus::kMaxNewEntriesPerStatus &&
            bytes + size <= SchedulerClientStatus::kMaxNewEntriesBytes)
        {
            ++count;
            bytes += size;
            ++it;
            continue;
        }
        rest.insert(*it);
        // erase returns the next iterator, so the loop goes on without skipping an entry.
        it = taken.erase(it);
    }
    // The cache is touched again only when something was left over.
    if (!rest.empty())
        cache.restoreNewEntrys(rest);
}

// The worker thread's body: the status loop, again after every error, until stopping.
class SendStatusThreadRunnable : public Poco::Runnable
{
public:
    explicit SendStatusThreadRunnable(SchedulerClientStatus& statusClient) : client(statusClient) {}
    // sendStatus returns only when stopping, so the outer loop enters it again only after an
    // exception. The exception is logged and the loop starts over with a new semaphore
    // registration.
    void run() override
    {
        QUARN_LOG_TRACE(Texts::STATUS_THREAD_STARTED);
        while (!client.isStopping())
        {
            try
            {
                client.sendStatus();
            }
            catch (...)
            {
                QUARN_LOG_CURRENT_EXCEPTION({Texts::STATUS_THREAD_ERROR, Texts::STATUS_THREAD_STD_ERROR,
                                             Texts::STATUS_THREAD_UNKNOWN_ERROR});
            }
        }
        QUARN_LOG_TRACE(Texts::STATUS_THREAD_FINISHED);
    }

private:
    SchedulerClientStatus& client;
};

// Registers the worker's semaphore with the Builder for as long as the loop
// runs. A change counted after `seen` is taken as signalled: it may have been
// broadcast before the semaphore was registered.
class RegisteredSemaphore
{
public:
    // The semaphore is registered before the count is compared. A broadcast after registration
    // signals it directly, and one before is caught by the comparison. Example: seen 5, count now
    // 6 → set once, so the first wait returns at once.
    RegisteredSemaphore(Builder& owner, Poco::UInt64 seen) : builder(owner)
    {
        builder.addSemaphore(&semaphore);
        if (builder.getJobsUpdateCount() != seen)
            semaphore.set();
    }
    // Unregisters on scope exit, whatever way the loop ends, so the Builder no longer holds a
    // pointer to this semaphore.
    ~RegisteredSemaphore() { builder.removeSemaphore(&semaphore); }
    RegisteredSemaphore(const RegisteredSemaphore&) = delete;
    RegisteredSemaphore& operator=(const RegisteredSemaphore&) = delete;
    // Returns true when the Builder signalled within `milliseconds`. waitForChange reads that as
    // "changed".
    bool wait(long milliseconds) { return builder.tryWaitSemaphore(semaphore, milliseconds); }

private:
    Builder& builder;
    // Starts at zero, so a wait blocks until a broadcast or the constructor's catch-up set.
    Poco::Semaphore semaphore{0, kMaxSemaphoreCount};
};
} // namespace

// Creates the client lazily under instanceMutex. The constructor stores itself in clientInstance,
// so the result of `new` is not kept here.
SchedulerClientStatus& SchedulerClientStatus::instance()
{
    LockOrder lockOrder(LockOrder::Leaf);
    Poco::FastMutex::ScopedLock lock(instanceMutex);
    if (clientInstance == nullptr)
        new SchedulerClientStatus(Poco::Util::Application::instance().config());
    if (clientInstance == nullptr)
        Poco::Bugcheck::nullPointer("_pInstance", "SchedulerClientStatus", __LINE__);
    return *clientInstance;
}

// The member initializers serve as the defaults for the configuration reads. probeBound is the
// shorter of the handshake time-out and kRegisteredProbeSeconds: 5 s gives 1 s, 0.5 s gives 0.5 s.
// Caching starts as configured, until cluster information replaces schedulerInfo.
SchedulerClientStatus::SchedulerClientStatus(const Poco::Util::AbstractConfiguration& configuration,
                                             SchedulerClientContext clientContext)
    : SchedulerClientBase(Messages::MsgSchedulerAgentRegister::StatusConnection, configuration,
                          std::move(clientContext))
{
    sendAgentStatusWaitTimeoutSeconds =
        Utils::getConfigInt(configuration, Texts::KEY_STATUS_TIMEOUT, sendAgentStatusWaitTimeoutSeconds);
    buildWithoutSchedulerAfterMs =
        Utils::getConfigInt(configuration, Texts::KEY_BUILD_WITHOUT_SCHEDULER_AFTER,
                            static_cast<int>(buildWithoutSchedulerAfterMs));
    cacheEnabledByConfig = Utils::getConfigBool(configuration, Utils::ConfigKeys::kCacheEnabled, true);
    probeBound = std::min(Utils::handshakeTimeout(configuration), Poco::Timespan(kRegisteredProbeSeconds, 0));
    schedulerInfo.setCachingEnabled(cacheEnabledByConfig);
    clientInstance = this;
}

// The instance pointer is cleared under its mutex first, and only then is the worker stopped.
SchedulerClientStatus::~SchedulerClientStatus()
{
    {
        LockOrder lockOrder(LockOrder::Leaf);
        Poco::FastMutex::ScopedLock lock(instanceMutex);
        if (clientInstance == this)
            clientInstance = nullptr;
    }
    stop();
}

// The worker waits on a semaphore the Builder signals, so a Builder broadcast is what wakes it.
void SchedulerClientStatus::wakeWorker()
{
    builder().broadcastBuildJobsUpdated();
}

SchedulerInfo SchedulerClientStatus::getSchedulerInfo() const
{
    LockOrder lockOrder(LockOrder::Leaf);
    return Utils::readLocked(schedulerInfoMutex, schedulerInfo);
}

// The stored information keeps "online" after the connection drops, so it is combined with the
// current connection state.
SchedulerInfo SchedulerClientStatus::getLiveSchedulerInfo() const
{
    SchedulerInfo info = getSchedulerInfo();
    info.setOnline(info.isOnline() && isConnectedAndRegistered());
    return info;
}

void SchedulerClientStatus::onDisconnected()
{
    // The withdrawn offers become Unscheduled again, so the next collection offers them anew.
    builder().withdrawOffersFromScheduler();
}

void SchedulerClientStatus::startWorkerThread()
{
    // Read before the worker exists. A change between now and the semaphore's registration then
    // shows as a differing count.
    jobsUpdatesSeen = builder().getJobsUpdateCount();
    startWorker(Texts::STATUS_THREAD_NAME, std::make_unique<SendStatusThreadRunnable>(*this));
}

void SchedulerClientStatus::onRegistered()
{
    // Runs after every registration, so each new connection refreshes the cluster information.
    getClusterInfo();
}

// ---- Cluster information ---------------------------------------------------------

bool SchedulerClientStatus::getClusterInfo()
{
    // Returns false without a connection, and also for a failed exchange or an unparsable reply.
    // Only a reply with status 0 is stored, and a non-zero status is logged.
    if (!isConnected())
        return false;
    Poco::Stopwatch stopwatch;
    stopwatch.start();
    bool stored = false;
    std::string reply;
    if (exchangeOnSocket(Messages::MsgClusterInfo().toString(), reply))
    {
        auto response = Messages::MsgCreator::createAs<Messages::MsgClusterInfoResponse>(reply);
        if (response && response->getStatus() == 0)
        {
            SchedulerInfo info = response->getSchedulerInfo();
            QUARN_LOG_INFO(Texts::CACHING_IN_CLUSTER,
                           std::string(info.isCachingEnabled() ? Texts::ENABLED : Texts::DISABLED));
            if (info.isCachingEnabled())
            {
                // Decided once: a cache this agent's configuration disabled was
                // started without its index and stays disabled.
                if (!cacheEnabledByConfig)
                {
                    QUARN_LOG_INFO(Texts::CACHING_DISABLED_BY_CONFIG);
                    info.setCachingEnabled(false);
                }
                // Reached only when the cluster enables caching. The cache then follows this
                // agent's configuration, and a cluster that disables caching leaves the cache's
                // switch unchanged.
                Utils::Cache::instance().setEnabled(cacheEnabledByConfig);
            }
            // The lock covers only the assignment. The information is built outside it.
            LockOrder lockOrder(LockOrder::Leaf);
            Poco::FastMutex::ScopedLock lock(schedulerInfoMutex);
            schedulerInfo = info;
            stored = true;
        }
        else if (response)
        {
            QUARN_LOG_ERROR(Texts::CLUSTER_INFO_ERROR, static_cast<unsigned>(response->getStatus()),
                            Utils::escapedForLog(response->getStatusDescription()));
        }
    }
    QUARN_LOG_DEBUG(Texts::CLUSTER_INFO_TOOK, seconds(stopwatch));
    return stored;
}

// ---- Status messages -------------------------------------------------------------

void SchedulerClientStatus::sendStatus()
{
    // Each pass either pauses while unregistered or waits for a change and then sends one status.
    // The checks after the wait are needed because waitForChange may have ended the connection or
    // seen a stop.
    Builder& agentBuilder = builder();
    // One registration for the whole loop, seeded with the count of the last collection.
    RegisteredSemaphore changes(agentBuilder, jobsUpdatesSeen.load());
    // Set when registration is first found missing and cleared on the first registered pass.
    std::optional<Poco::Timestamp> awaySince;
    while (!isStopping())
    {
        if (!isConnectedAndRegistered())
        {
            // Restarts the probe timer, so offers on a new connection get a full wait before a
            // probe.
            offersWaitingSince.reset();
            if (!awaySince)
                awaySince.emplace();
            // Example: 1500 ms away with a 2000 ms bound pauses min(1000, 500) = 500 ms, so the
            // bound is checked right when it is reached.
            const long away = static_cast<long>(awaySince->elapsed() / 1000);
            if (away >= buildWithoutSchedulerAfterMs)
            {
                // No scheduler decides: the agent's own jobs are built here.
                if (agentBuilder.buildOwnJobsWithoutScheduler())
                    QUARN_LOG_INFO(Texts::BUILDING_WITHOUT_SCHEDULER, static_cast<double>(away) / 1000.0);
                // Past the bound, the Builder is asked every second, so jobs added meanwhile are
                // built here too.
                pause(kNotRegisteredPauseMilliseconds);
            }
            else
            {
                pause(std::min(kNotRegisteredPauseMilliseconds, buildWithoutSchedulerAfterMs - away));
            }
            continue;
        }
        // Back after an absence: what was kept here only for it and has not
        // started is the scheduler's to place again.
        if (awaySince && agentBuilder.returnJobsKeptForSchedulerAbsence())
            QUARN_LOG_INFO(Texts::RETURNED_TO_SCHEDULER);
        // Cleared here, so the jobs kept for the absence are returned only on the first registered
        // pass after it.
        awaySince.reset();
        // Ends on a change, on the status time-out, or when the connection is found closed or the
        // scheduler silent.
        waitForChange([&changes](long milliseconds) { return changes.wait(milliseconds); });
        if (isStopping())
            break;
        if (!isConnectedAndRegistered())
            continue;
        // Also reached on a time-out with no change, so a status goes out at least once per
        // time-out.
        sendOneStatus(agentBuilder);
    }
}

void SchedulerClientStatus::waitForChange(const std::function<bool(long)>& changed)
{
    // Example: 10 s gives up to 50 steps of 200 ms. The last step is shortened by the min below.
    // Time is counted per step, not measured.
    const long timeout = static_cast<long>(sendAgentStatusWaitTimeoutSeconds) * 1000;
    for (long waited = 0; waited < timeout && !isStopping(); waited += kPeerCheckMilliseconds)
    {
        // Looked at before each wait, so that a stream of changes does not keep it from being done.
        const Poco::Timespan::TimeDiff bound = Poco::Timespan::TimeDiff(buildWithoutSchedulerAfterMs) * 1000;
        // Offers undecided for 30 times the bound (60 s with the defaults) are taken here through
        // takeOfferHere, while the scheduler still answers.
        builder().buildUndecidedOffersHere(Poco::Timespan(bound * kAnsweringSchedulerBoundFactor));
        const bool closed = peerHasClosedConnection();
        if (closed || offersWaitOnASilentScheduler())
        {
            // With `true`, offers past the plain bound are kept for the absence, so they can be
            // returned once a scheduler is registered again.
            builder().buildUndecidedOffersHere(Poco::Timespan(bound), true);
            // A closed peer ends the connection. A silent one is only marked broken, because its
            // socket is still open.
            if (closed)
                endConnection();
            else
                markSocketBroken();
            return;
        }
        if (changed(std::min(kPeerCheckMilliseconds, timeout - waited)))
            return;
    }
}

bool SchedulerClientStatus::offersWaitOnASilentScheduler()
{
    // No waiting offers resets the timer, so the next wait starts from zero.
    if (!builder().hasOffersWaitingOnScheduler())
    {
        offersWaitingSince.reset();
        return false;
    }
    if (!offersWaitingSince)
        offersWaitingSince.emplace();
    if (offersWaitingSince->elapsed() < Poco::Timestamp::TimeDiff(kOffersWaitBeforeProbeMilliseconds) * 1000)
        return false;
    // Rearmed before the probe, so whatever its result, the next probe comes at least
    // kOffersWaitBeforeProbeMilliseconds later.
    offersWaitingSince.emplace();
    if (schedulerAnswersWithin(probeBound))
        return false;
    QUARN_LOG_WARNING(Texts::SCHEDULER_NOT_ANSWERING,
                      static_cast<double>(probeBound.totalMilliseconds()) / 1000.0, getName());
    return true;
}

void SchedulerClientStatus::sendOneStatus(Builder& agentBuilder)
{
    BuildJobMap forScheduling;
    BuildJobMap forCancelling;
    BuildQueueStats stats;
    // Read before collecting. A change during the collection then leaves the count different, so
    // it is not lost.
    jobsUpdatesSeen = agentBuilder.getJobsUpdateCount();
    agentBuilder.collectJobsForScheduler(true, forScheduling, forCancelling, stats);
    QUARN_LOG_TRACE(Texts::SENDING_STATUS);

    Poco::Stopwatch stopwatch;
    stopwatch.start();
    Utils::MachineStatsWindows& machine = Utils::MachineStatsWindows::instance();
    machine.update();
    const Utils::MachineStats machineStats = machine.getMachineStats();
    QUARN_LOG_TRACE(Texts::MACHINE_STATS_TOOK, seconds(stopwatch));

    Utils::Cache& cache = Utils::Cache::instance();
    Utils::CacheEntryMap newEntries;
    // Entries are taken only from an enabled cache that has some. capNewEntries returns the excess
    // to the cache at once.
    if (cache.isEnabled() && cache.getNewEntrysCount() > 0)
    {
        cache.takeNewEntrys(newEntries);
        capNewEntries(cache, newEntries);
    }

    const Utils::AgentIdentifier agent = thisAgent();
    Utils::CacheOperation operation(Utils::CacheOperationNone);
    const Poco::Timestamp lastPurged = cache.getLastPurged();
    // A purge is reported while the cache's last-purge time differs from the one last sent.
    // lastReportedPurge changes only after a successful send, so a failed send repeats the purge.
    if (lastPurged != lastReportedPurge)
    {
        operation.setCacheOperationId(Utils::CacheOperationPurgeOldForAgent);
        operation.setLastAccessed(lastPurged);
        operation.setAgentUuid(agent.getUuid());
    }
    if (!forScheduling.empty() || !forCancelling.empty() || !newEntries.empty())
        QUARN_LOG_DEBUG(Texts::SENDING_TO_SCHEDULER, static_cast<unsigned>(forScheduling.size()),
                        static_cast<unsigned>(forCancelling.size()),
                        static_cast<unsigned>(newEntries.size()));

    Messages::MsgSchedulerAgentStatus message(agent, machineStats, agentBuilder.getBuildSlots(true),
                                              agentBuilder.getNumberOfBuildJobs(), stats, forScheduling,
                                              forCancelling, newEntries, operation);
    // Lost with a status that is not sent: they only steer the scheduler.
    message.setHandOvers(agentBuilder.takeHandOverReports());
    message.setWorkSpaceFull(agentBuilder.isWorkSpaceFull());
    message.setHandOverRates(agentBuilder.getHandOverCosts().rates(Poco::Timestamp()));
    // The offer travels unscheduled, and is marked before the send: the scheduler
    // may answer with an assignment before this thread runs again, and only a
    // waiting item takes one.
    const std::string text = message.toString();
    agentBuilder.markJobsNotifiedToScheduler(true, forScheduling);
    if (sendOnSocket(text))
    {
        newEntries.clear();
        // Cancellations go to history only after the scheduler has been sent them.
        agentBuilder.moveCancellingJobsToHistory(true, forCancelling);
        if (operation.getCacheOperationId() == Utils::CacheOperationPurgeOldForAgent)
            lastReportedPurge = lastPurged;
        return;
    }
    // On a failed send, the cache entries go back, the offers become Unscheduled again, and the
    // socket is marked broken so that a new connection is made.
    cache.restoreNewEntrys(newEntries);
    agentBuilder.unmarkJobsNotifiedToScheduler(forScheduling);
    markSocketBroken();
}
} // namespace Quarn::Agent

#pragma once

// The agent's status connection to the scheduler. Right after each
// registration it asks for the cluster information and keeps it: the Builder
// decides by it whether to offer jobs at all, the network server hands it to
// the hook. Its worker "SendStatusToScheduler" sends a status whenever the
// Builder reports a change and at least every
// `scheduler.poll_timer.send_agent_status_wait_timeout_seconds`: load, slots,
// queue, the jobs offered for scheduling and those being cancelled, the new
// cache entries and a purge of the cache not yet reported. The scheduler never
// answers a status.
//
// Until the first registration the information says "not online", with caching
// as `cache.enabled` says. A connection the scheduler closes is noticed within
// a fraction of a second, and the offers it carried are made again on the next
// one; when there is no registered connection for
// `scheduler.poll_timer.build_without_scheduler_after_milliseconds` (2000), the
// agent builds its own hook's jobs itself until there is one again.
//
// A scheduler that stops answering (frozen) keeps the connection up and takes
// every status. So while offers wait for its decision, every
// kOffersWaitBeforeProbeMilliseconds the worker asks whether it still answers a
// handshake on a connection of its own, within kRegisteredProbeSeconds (or the
// shorter Utils::handshakeTimeout): a scheduler this agent is registered with
// answers a handshake at once, and the question holds its offers back, so it is
// not given the bound of a first handshake. One that does not answer is treated
// as a lost connection, and the offers it has not decided within
// `build_without_scheduler_after_milliseconds` are built here at once, as far
// as slots here are free for them (Builder::buildUndecidedOffersHere): with the
// defaults about 3 seconds after it fell silent (2 of waiting, 1 of asking).
// A scheduler that answers may hold an offer on purpose (the cluster's slots
// are busy, or it sends jobs only to other machines), and a decision it made
// for a long-poll that is gone comes once the poll is made anew (keep-alive
// finds a dead one within seconds, SchedulerLink a replaced scheduler): its
// offers are built here only once undecided for kAnsweringSchedulerBoundFactor
// times that bound, a last resort far below the hook's own.

#include "agent/SchedulerClientBase.h"
#include "utils/Build/SchedulerInfo.h"

#include <Poco/Mutex.h>
#include <Poco/Timespan.h>
#include <Poco/Timestamp.h>
#include <Poco/Util/AbstractConfiguration.h>

#include <atomic>
#include <functional>
#include <optional>

namespace Quarn::Agent
{
class SchedulerClientStatus : public SchedulerClientBase
{
public:
    // New cache entries that travel in one status at most, and the most text they
    // may add to it; the rest wait for the next status.
    static constexpr size_t kMaxNewEntriesPerStatus = 1000;
    static constexpr size_t kMaxNewEntriesBytes = 16 * 1024 * 1024;
    // How long offers wait for the scheduler before it is asked whether it still answers.
    static constexpr long kOffersWaitBeforeProbeMilliseconds = 2000;
    // How long the question to the registered scheduler waits for its answer at most.
    static constexpr int kRegisteredProbeSeconds = 1;
    // How many times `build_without_scheduler_after_milliseconds` an offer
    // waits for a scheduler that answers before it is built here.
    static constexpr long kAnsweringSchedulerBoundFactor = 30;

    // The client; created from the application's configuration on first use.
    static SchedulerClientStatus& instance();

    // Reads the status time-out and `cache.enabled` (default true) and makes
    // itself the instance.
    explicit SchedulerClientStatus(
        const Poco::Util::AbstractConfiguration& config,
        SchedulerClientContext context = SchedulerClientContext::fromApplication());
    ~SchedulerClientStatus() override;

    // A copy of the cached cluster information.
    virtual Utils::Build::SchedulerInfo getSchedulerInfo() const;
    // The same, online only while the connection is registered: what the hook
    // and the Builder go by.
    Utils::Build::SchedulerInfo getLiveSchedulerInfo() const;
    // Asks the scheduler for the cluster information; true when it was stored.
    virtual bool getClusterInfo();
    // The worker's loop; returns when stopping.
    virtual void sendStatus();

protected:
    void startWorkerThread() override;
    void onRegistered() override;
    void wakeWorker() override;
    // The offers that connection carried are offered again on the next one.
    void onDisconnected() override;

private:
    // Collects, sends and follows up one status.
    void sendOneStatus(Builder& agentBuilder);
    // Waits up to the status time-out, in steps, until `changed` says a wait was
    // ended by a change of the Builder's jobs; ends at once, with the connection
    // marked broken, when the scheduler closed it or no longer answers.
    void waitForChange(const std::function<bool(long)>& changed);
    // True when offers have waited kOffersWaitBeforeProbeMilliseconds and the
    // scheduler did not answer a handshake within the bound (logged).
    bool offersWaitOnASilentScheduler();

    mutable Poco::FastMutex schedulerInfoMutex;
    Utils::Build::SchedulerInfo schedulerInfo;
    int sendAgentStatusWaitTimeoutSeconds = 10;
    // How long the agent leaves its own undecided jobs to a scheduler it has no
    // registered connection to (long enough for a reconnection to offer them again).
    long buildWithoutSchedulerAfterMs = 2000;
    bool cacheEnabledByConfig = true;
    Poco::Timespan probeBound;
    // The Builder's change count when the jobs were last collected for a status
    // (or when the worker was started): a change after it wakes the worker even
    // when it came before the worker's semaphore was registered.
    std::atomic<Poco::UInt64> jobsUpdatesSeen{0};
    // Touched by the worker only.
    Poco::Timestamp lastReportedPurge;
    // Since when offers have waited without the scheduler having been asked.
    std::optional<Poco::Timestamp> offersWaitingSince;
};
} // namespace Quarn::Agent

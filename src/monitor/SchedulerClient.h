#pragma once

// The monitor's long-lived connection to the scheduler. On its own thread
// ("SchedulerStatus") it connects, shakes hands, asks for the cluster
// information once, subscribes to the agents list and then receives the
// scheduler's lists for as long as the connection lasts. Every list and every
// loss of the connection is reported to the listener. While disconnected it
// tries again on every pass, about twice a second, and logs its attempts at an
// interval that doubles from 1 s up to 256 s. It never gives up: an exception
// in a pass is logged and the next pass connects again after the pause. A
// connection on which nothing arrives for a few of the scheduler's list
// intervals (a hung scheduler) counts as lost, like a broken one.

#include "monitor/SchedulerClientListener.h"
#include "utils/Build/Agent.h"
#include "utils/Build/SchedulerInfo.h"
#include "utils/ConnectAttemptLog.h"
#include "utils/MsgStreamSocket.h"
#include "utils/Version.h"

#include <Poco/Event.h>
#include <Poco/Mutex.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Runnable.h>
#include <Poco/Thread.h>
#include <Poco/Timespan.h>
#include <Poco/Timestamp.h>
#include <Poco/Util/AbstractConfiguration.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace Quarn::Monitor
{
class SchedulerClient
{
public:
    using Clock = std::function<Poco::Timestamp()>;

    static constexpr long passPauseMilliseconds = 500;
    static constexpr long stopJoinMilliseconds = 100;
    // The scheduler sends the agents list at least this often; after this
    // many intervals without a message the connection counts as lost.
    static constexpr int schedulerListIntervalSeconds = 300;
    static constexpr int silentListIntervals = 3;

    // Reads cluster_secret_key (no default: a missing key throws after the
    // getter's log line). The configuration must outlive the client; it is
    // read again by start and, for the socket options, on every connection.
    SchedulerClient(Poco::Util::AbstractConfiguration& configuration, const std::string& component,
                    const Utils::Version& programVersion, Clock now = Clock());
    virtual ~SchedulerClient();
    SchedulerClient(const SchedulerClient&) = delete;
    SchedulerClient& operator=(const SchedulerClient&) = delete;

    // The program's client, created on first use with the given configuration.
    static SchedulerClient& instance(Poco::Util::AbstractConfiguration& config,
                                     const std::string& componentName, const Utils::Version& version);
    // The program's client; a missing one is a programming error.
    static SchedulerClient& instance();
    static bool hasInstance();

    // Ends the status thread and clears the state: the listener hears
    // onSchedulerDisconnected on the calling thread.
    virtual void stopThread();
    // Stops a running thread, reads the cluster secret again, then starts the
    // status thread for the scheduler at host:port, reporting to the listener.
    virtual bool start(const std::string& host, unsigned port, SchedulerClientListener* listener);
    virtual void stop();
    virtual bool isConnected();
    // The body of the status thread.
    virtual void run();
    virtual Utils::Build::SchedulerInfo getSchedulerInfo();
    virtual void copySchedulerInfo(Utils::Build::SchedulerInfo& info);
    virtual void copyAgents(Utils::AgentMap& agents);
    // One connection attempt (with handshake and cluster information); true
    // when a socket is held afterwards.
    virtual bool connect();
    virtual bool handshake();
    virtual void disconnect();
    virtual bool getClusterInfo();
    virtual void traceBuildingJobs();

    // Replaces the listener (null: nobody hears). The caller's old listener is
    // no longer called once this returns.
    void setListener(SchedulerClientListener* listener);
    // Where to connect, with the attempt log reset so that the next attempt is
    // logged (start does this before the thread runs).
    void setScheduler(const std::string& host, unsigned port);
    // How long a connection may stay silent before it counts as lost
    // (default: silentListIntervals list intervals); a shorter receive time-out
    // configured in network_socket_options wins. Taken by the next connection.
    void setSilenceBound(const Poco::Timespan& bound);
    Poco::Timespan getSilenceBound() const;

private:
    void stream();
    void receiveLists();
    void lostConnection();
    void pause();
    void shutdownSocket();
    void notifyUpdate(const Utils::AgentMap& agents, const Utils::Build::SchedulerInfo& info);
    void notifyDisconnected();
    void setOffline();
    void boundSilence(Poco::Net::StreamSocket& connection) const;

    Poco::Util::AbstractConfiguration& config;
    std::string componentName;
    Utils::Version version;
    Clock clock;

    std::string schedulerHost;
    unsigned schedulerPort = 0;
    // Replaced and deleted by the status thread (or after it has been joined),
    // under socketMutex; the thread reads through it without the lock, other
    // threads only shut it down under the lock.
    std::unique_ptr<Utils::MsgStreamSocket> socket;
    Poco::FastMutex socketMutex;

    Utils::Build::SchedulerInfo schedulerInfo;
    Utils::AgentMap agents;
    Poco::Mutex mutex; // guards schedulerInfo and agents

    std::string clusterSecretKey;
    std::unique_ptr<Poco::Thread> thread;
    std::unique_ptr<Poco::Runnable> runnable;

    SchedulerClientListener* listener = nullptr;
    Poco::FastMutex listenerMutex;

    std::atomic<bool> stopRequested{false};
    std::atomic<bool> connected{false};
    std::atomic<Poco::Timespan::TimeDiff> silenceBound{Poco::Timespan::TimeDiff(silentListIntervals) *
                                                       schedulerListIntervalSeconds *
                                                       Poco::Timespan::SECONDS};
    Poco::Event wakeUp; // ends the pause between passes early when a stop is requested

    // Touched only by the status thread, and by setScheduler before it runs.
    Utils::ConnectAttemptLog connectLog;
};
} // namespace Quarn::Monitor

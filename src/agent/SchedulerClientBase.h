#pragma once

// One of the agent's two connections to the scheduler, made, checked and
// re-made by a timer: at most one connection attempt a second while the
// connection is missing or marked broken, each with the Connect handshake and
// the agent's registration. A subclass adds a worker thread that talks over the
// connection while it is registered and marks it broken when a send or receive
// fails; only the timer thread replaces the socket.
//
// Whole frames sent and every send-and-receive on the socket take the client's
// socket lock, so the timer thread and the worker never interleave on it; a
// worker receives outside the lock, on its own reference to the socket.
// Attempts while the scheduler stays away are logged at a doubling interval
// (ConnectAttemptLog).
//
// Nothing waits on the scheduler without a bound, whatever the socket options
// say: a connection attempt gives up after kConnectBoundSeconds, every send and
// receive on the socket after Utils::handshakeTimeout without progress, and a
// request and its answer together within that bound (the socket is shut down
// when it runs out), so the socket lock is never held longer. A registered
// connection found lost is reported to the SchedulerLink the two clients share;
// the other client then gives up its older connection too.

#include "agent/SchedulerLink.h"
#include "utils/Build/AgentIdentifier.h"
#include "utils/ClientHandshake.h"
#include "utils/ConnectAttemptLog.h"
#include "utils/MsgStreamSocket.h"
#include "utils/SocketConstants.h"

#include <Poco/AutoPtr.h>
#include <Poco/Event.h>
#include <Poco/Mutex.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Runnable.h>
#include <Poco/Thread.h>
#include <Poco/Timer.h>
#include <Poco/Timespan.h>
#include <Poco/Timestamp.h>
#include <Poco/Util/AbstractConfiguration.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace Quarn::Agent
{
class Builder;

// What the scheduler clients read of the rest of the agent. The program's
// context reads the application and the Builder; tests give their own.
struct SchedulerClientContext
{
    std::function<Utils::AgentIdentifier()> thisAgent;
    std::function<Builder&()> builder;
    // The time the connect-attempt log goes by.
    std::function<Poco::Timestamp()> clock;
    // Shared by the agent's two clients; a client given none has its own.
    std::shared_ptr<SchedulerLink> link;

    static SchedulerClientContext fromApplication();
};

class SchedulerClientBase
{
public:
    // Reads the poll-timer keys and cluster_secret_key (no default: a missing key
    // is logged and thrown). No socket, no timer, no thread yet.
    SchedulerClientBase(const std::string& clientName, const Poco::Util::AbstractConfiguration& config,
                        SchedulerClientContext clientContext);
    SchedulerClientBase(const SchedulerClientBase&) = delete;
    SchedulerClientBase& operator=(const SchedulerClientBase&) = delete;
    virtual ~SchedulerClientBase();

    // Starts the timer (first tick after the start interval, which already
    // connects) and the worker thread. Always true.
    virtual bool start(const std::string& address, Poco::UInt16 port);
    // The orderly stop: stops the timer, closes the socket, joins the worker and
    // stops the Builder. Every subclass's destructor calls it first, while the
    // worker's object is still whole; later calls do nothing.
    void stop();

    virtual bool isStopping() const { return stopping.load(); }
    virtual bool isRegistered() const { return registered.load(); }
    virtual bool isConnected() const;
    // Registered on a connection not marked broken; takes no lock, so it answers
    // at once even while the timer thread waits on a silent scheduler.
    virtual bool isConnectedAndRegistered() const;
    const std::string& getName() const { return name; }

    // The timer's callback.
    virtual void onTimer(Poco::Timer& timer);
    // One connection attempt with handshake; false at once while a socket is held.
    virtual bool connect();
    // Drops the socket; registered and broken are false afterwards.
    virtual void disconnect(bool log);
    // The handshake on the socket; a refusal is logged when `logRefusal`.
    virtual bool handshake(bool logRefusal);
    // Registers this agent on the connection; true when connected and registered.
    virtual bool registerWithScheduler();
    // The next timer tick acts, whenever the last action was.
    virtual void connectNow();

protected:
    // Nothing in the base: the subclass starts its worker with startWorker.
    virtual void startWorkerThread();
    // Called on the timer thread right after a registration.
    virtual void onRegistered();
    // Ends the worker's current wait when the client stops.
    virtual void wakeWorker();
    // Called on the thread that dropped the connection's socket (lost, replaced or stopping).
    virtual void onDisconnected();

    void startWorker(const std::string& threadName, std::unique_ptr<Poco::Runnable> runnable);
    // One whole frame on the socket, under the socket lock; false when there is
    // no usable socket or the send failed.
    virtual bool sendOnSocket(const std::string& payload);
    // A request and its answer, under the socket lock.
    bool exchangeOnSocket(const std::string& request, std::string& reply);
    // The current socket, for a worker that receives on it outside the lock.
    std::shared_ptr<Utils::MsgStreamSocket> currentSocket();
    // The connection failed: the timer replaces it. A registered connection's
    // loss is reported to the link (not while stopping).
    void markSocketBroken();
    // The connection is given up without taking the scheduler as lost (the
    // link is not told): the timer replaces it.
    void giveUpConnection() { socketBroken = true; }
    // The connection ended or failed: the timer replaces it. The scheduler is
    // taken as lost unless it closed this connection in order, which it does
    // while it runs (a long-poll it ended, a connection it marked closing) and
    // as its process ends, when each connection sees its own close.
    void endConnection();
    // True when the scheduler has closed the connection (or it failed): on a
    // connection where the scheduler sends nothing unasked, anything to read
    // means its end. False while another thread exchanges on the socket.
    bool peerHasClosedConnection();
    bool isSocketBroken() const { return socketBroken.load(); }
    // Whether the scheduler still answers at all: a connection of its own, made
    // and handshaken within the bound, then closed again. True for any answer to
    // the handshake, a refusal included; false when it did not come within the
    // bound (a scheduler frozen, or gone). Takes no lock of this client.
    bool schedulerAnswersWithin(const Poco::Timespan& bound);
    // Sleeps, ending early when the client stops.
    void pause(long milliseconds);

    Builder& builder() { return context.builder(); }
    Utils::AgentIdentifier thisAgent() const { return context.thisAgent(); }
    const Poco::Util::AbstractConfiguration& configuration() const { return *config; }
    Poco::Timestamp now() const { return context.clock(); }
    // The bound of every send, receive and exchange on the socket.
    const Poco::Timespan& exchangeBound() const { return exchangeTimeout; }

private:
    void timerAction();
    void closeSocket(bool log);
    // What this client's handshakes say of it.
    Utils::ClientHello hello() const;

    std::string name;
    // Held (duplicated) for the life of the client; only read.
    Poco::AutoPtr<Poco::Util::AbstractConfiguration> config;
    SchedulerClientContext context;
    std::string schedulerAddress;
    Poco::UInt16 schedulerPort = 0;

    // The socket lock: whole frames, exchanges, and the pointer's reads and
    // replacements. It and abortMutex are leaves of the agent's lock order
    // (LockOrder::Leaf): only a socket deadline's lock is taken under them.
    mutable Poco::FastMutex socketMutex;
    std::shared_ptr<Utils::MsgStreamSocket> socket;
    // A second handle on the connection that the stop shuts down without the
    // socket lock, so that an exchange blocked on a silent scheduler ends.
    Poco::FastMutex abortMutex;
    Poco::Net::StreamSocket abortHandle;

    std::atomic<bool> socketBroken{false};
    // When the current connection was made (wall clock, microseconds since the epoch).
    std::atomic<Poco::Timestamp::TimeVal> connectedAt{0};
    Poco::Timespan exchangeTimeout;
    std::atomic<bool> registered{false};
    std::atomic<bool> stopping{false};
    std::atomic<bool> inTimerCallback{false};
    std::atomic<bool> stopped{false};
    Poco::Event stopEvent;

    std::unique_ptr<Poco::Thread> workerThread;
    std::unique_ptr<Poco::Runnable> workerRunnable;
    std::unique_ptr<Poco::Timer> timer;

    // After a failed attempt: the retry delay doubles (never beyond the maximum),
    // logging it when `logThis`.
    void failedAttempt(const Poco::Timestamp& attempt, bool logThis, const std::string& reason);
    void backOff();

    // A tick acts when at least the retry delay has passed since the previous
    // action: one second, doubled after each failed attempt up to two seconds
    // (a scheduler back after a restart is joined within about that long), and
    // one second again once connected.
    static constexpr Poco::Timestamp::TimeDiff kConnectSpacing = 1000000;
    static constexpr Poco::Timestamp::TimeDiff kMaximumRetryDelay = 2000000;
    // A connection attempt gives up after this long: an attempt that hangs on
    // an address nobody holds is made again with a fresh request once the
    // retry delay has passed.
    static constexpr int kConnectBoundSeconds = Utils::SocketConstants::clusterConnectBoundSeconds;
    std::atomic<Poco::Timestamp::TimeDiff> retryDelay{kConnectSpacing};
    // Microseconds since the epoch of the timer's last action.
    std::atomic<Poco::Timestamp::TimeVal> lastConnectAttempt;
    int startIntervalMs = 500;
    int periodicIntervalMs = 200;
    int connectIntervalMs = 3000;
    std::string clusterSecretKey;
    // Touched by the timer thread, and by start before the timer runs.
    Utils::ConnectAttemptLog connectLog;
};
} // namespace Quarn::Agent

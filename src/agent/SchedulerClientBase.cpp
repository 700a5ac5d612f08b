/*
 * Keeps one client connection to the scheduler alive from a Poco timer. Each tick may drop a
 * broken or lost socket, then connect, handshake and register on a new one. The socket pointer
 * lives under socketMutex, and every frame and exchange takes that lock. A second handle on the
 * same connection lives under abortMutex, so stop can shut it down while the timer thread holds
 * the socket lock. A registered connection that fails is reported once to the shared
 * SchedulerLink, and the other client drops its older connection on its next tick. Subclasses
 * supply the worker thread through the hooks that do nothing here.
 */
#include "agent/SchedulerClientBase.h"

#include "agent/AgentTexts.h"
#include "agent/Builder.h"
#include "agent/QuarnApplication.h"
#include "utils/ClientHandshake.h"
#include "utils/Config.h"
#include "utils/FoundationTexts.h"
#include "utils/LockOrder.h"
#include "utils/LockedField.h"
#include "utils/Logging.h"
#include "utils/Messages/MsgCreator.h"
#include "utils/Messages/MsgSchedulerAgentRegister.h"
#include "utils/Messages/MsgSchedulerAgentRegisterResponse.h"
#include "utils/PeerText.h"
#include "utils/ProgramVersion.h"
#include "utils/Socket.h"
#include "utils/SocketConstants.h"
#include "utils/SocketDeadline.h"

#include <Poco/Net/NetException.h>
#include <Poco/Net/SocketAddress.h>

#include <algorithm>

namespace Quarn::Agent
{
using Utils::LockOrder;

namespace Messages = Utils::Messages;

namespace
{
// stop waits up to 20 × 500 ms = 10 seconds for a running timer callback before it stops the
// timer.
constexpr long kTimerWaitMilliseconds = 500;
constexpr int kTimerWaits = 20;

// Ends every send and receive on the connection; the descriptor itself is
// closed when the last holder of the socket lets it go, so that no thread ever
// uses a closed (and perhaps reused) descriptor.
void shutdownQuietly(Poco::Net::StreamSocket& socket)
{
    // Any exception is swallowed, so stop and disconnect go on for a socket that is unconnected or
    // already shut down.
    try
    {
        socket.shutdown();
    }
    catch (...)
    {
    }
}
} // namespace

// The lambdas read the application and Builder singletons only when called, not when the context
// is built.
SchedulerClientContext SchedulerClientContext::fromApplication()
{
    SchedulerClientContext context;
    context.thisAgent = [] { return QuarnApplication::instance().getAgentIdentifier(); };
    context.builder = []() -> Builder& { return Builder::instance(); };
    context.clock = [] { return Poco::Timestamp(); };
    // One link for the program's two clients.
    static const std::shared_ptr<SchedulerLink> programLink = std::make_shared<SchedulerLink>();
    context.link = programLink;
    return context;
}

// AutoPtr is built with shared=true, so it holds its own reference to the configuration; the
// const_cast is only there because AutoPtr needs a non-const pointer. lastConnectAttempt starts at
// the current time, so no tick acts until the retry delay has passed or connectNow backdates it.
SchedulerClientBase::SchedulerClientBase(const std::string& clientName,
                                         const Poco::Util::AbstractConfiguration& configuration,
                                         SchedulerClientContext clientContext)
    : name(clientName), config(const_cast<Poco::Util::AbstractConfiguration*>(&configuration), true),
      context(std::move(clientContext)), lastConnectAttempt(Poco::Timestamp().epochMicroseconds()),
      connectLog(context.clock())
{
    // The member initialisers (500, 200 and 3000 ms) are the defaults when a key is absent.
    startIntervalMs = Utils::getConfigInt(configuration, Texts::KEY_POLL_START, startIntervalMs);
    periodicIntervalMs = Utils::getConfigInt(configuration, Texts::KEY_POLL_PERIODIC, periodicIntervalMs);
    connectIntervalMs = Utils::getConfigInt(configuration, Texts::KEY_POLL_CONNECT, connectIntervalMs);
    clusterSecretKey = Utils::getConfigString(configuration, Utils::Texts::KEY_CLUSTER_SECRET_KEY);
    exchangeTimeout = Utils::handshakeTimeout(configuration);
    if (!context.link)
        context.link = std::make_shared<SchedulerLink>();
}

SchedulerClientBase::~SchedulerClientBase()
{
    // stop is idempotent, so calling it again after a subclass destructor already did does
    // nothing.
    stop();
}

bool SchedulerClientBase::start(const std::string& address, Poco::UInt16 port)
{
    schedulerAddress = address;
    schedulerPort = port;
    connectLog.logNextAttempt(now());
    // Poco fires the callback after startIntervalMs, then every periodicIntervalMs.
    timer = std::make_unique<Poco::Timer>(startIntervalMs, periodicIntervalMs);
    const bool elevate = Utils::getConfigBool(*config, Texts::KEY_POLL_ELEVATE, true);
    timer->start(Poco::TimerCallback<SchedulerClientBase>(*this, &SchedulerClientBase::onTimer),
                 elevate ? Poco::Thread::PRIO_HIGH : Poco::Thread::PRIO_NORMAL);
    startWorkerThread();
    // It runs after the timer starts and only backdates the last action, so the first tick
    // connects rather than this thread.
    connectNow();
    return true;
}

void SchedulerClientBase::stop()
{
    // exchange lets only the first caller through, whether that is an explicit stop or the
    // destructor.
    if (stopped.exchange(true))
        return;
    // stopping makes timer callbacks skip their action and worker loops end; the event ends every
    // pause early.
    stopping = true;
    stopEvent.set();
    if (!timer)
    {
        // Never started: no thread, no socket, and the Builder is none of its business.
        return;
    }
    wakeWorker();
    {
        // Ends an exchange of the timer thread that waits on a silent scheduler.
        LockOrder lockOrder(LockOrder::Leaf);
        Poco::FastMutex::ScopedLock lock(abortMutex);
        // This handle is shut down without socketMutex, which an exchange blocked on a silent
        // scheduler may hold on the timer thread.
        shutdownQuietly(abortHandle);
    }
    {
        // The loop ends early as soon as no callback is running.
        for (int wait = 0; wait < kTimerWaits && inTimerCallback; ++wait)
            Poco::Thread::sleep(kTimerWaitMilliseconds);
        QUARN_LOG_DEBUG(Texts::CLIENT_STOPPING_TIMER, name);
        timer->stop();
        timer.reset();
    }
    // The socket is shut down before the join so that a worker blocked in a receive returns, but
    // the pointer is kept until the worker has finished.
    closeSocket(true);
    if (workerThread)
    {
        workerThread->join();
        workerThread.reset();
        workerRunnable.reset();
    }
    disconnect(true);
    // The Builder is stopped last, after the worker that hands it jobs can no longer run.
    builder().stop();
}

void SchedulerClientBase::startWorkerThread() {}

void SchedulerClientBase::onRegistered() {}

void SchedulerClientBase::wakeWorker() {}

void SchedulerClientBase::onDisconnected() {}

// The runnable is kept in a member because Poco::Thread::start takes it by reference. It must
// outlive the thread, so stop resets it only after the join.
void SchedulerClientBase::startWorker(const std::string& threadName, std::unique_ptr<Poco::Runnable> runnable)
{
    workerRunnable = std::move(runnable);
    workerThread = std::make_unique<Poco::Thread>(threadName);
    workerThread->start(*workerRunnable);
}

bool SchedulerClientBase::isConnected() const
{
    LockOrder lockOrder(LockOrder::Leaf);
    Poco::FastMutex::ScopedLock lock(socketMutex);
    return socket && !socketBroken;
}

// Both flags are atomics, so this never waits on socketMutex.
bool SchedulerClientBase::isConnectedAndRegistered() const
{
    // Registered implies a socket: only disconnect drops it, and it clears the flag.
    return registered && !socketBroken;
}

void SchedulerClientBase::connectNow()
{
    // Example: with connectIntervalMs = 3000, the last action moves back 3,000,000 µs, more than
    // the 1,000,000 µs delay, so the next tick passes timerAction's check.
    retryDelay = kConnectSpacing;
    lastConnectAttempt -= Poco::Timestamp::TimeDiff(connectIntervalMs) * 1000;
}

void SchedulerClientBase::pause(long milliseconds)
{
    stopEvent.tryWait(milliseconds);
}

// ---- The timer -------------------------------------------------------------------

void SchedulerClientBase::onTimer(Poco::Timer& firing)
{
    // stop polls this flag to wait for a callback in progress.
    inTimerCallback = true;
    try
    {
        if (!stopping)
            timerAction();
    }
    catch (...)
    {
        // No exception leaves the callback, so the timer keeps firing.
        QUARN_LOG_CURRENT_EXCEPTION(
            {Texts::CLIENT_ERROR, Texts::CLIENT_STD_ERROR, Texts::CLIENT_UNKNOWN_ERROR}, name);
    }
    if (stopping)
    {
        QUARN_LOG_DEBUG(Texts::CLIENT_TIMER_STOPPING, name);
        // With Poco::Timer an interval of 0 stops the timer after this callback returns.
        firing.restart(0);
    }
    else
    {
        firing.restart(periodicIntervalMs);
    }
    inTimerCallback = false;
}

void SchedulerClientBase::timerAction()
{
    const Poco::Timestamp tick;
    // Example: with a 2,000,000 µs delay and the last action 1.5 s ago, the tick does nothing.
    if (tick.epochMicroseconds() - lastConnectAttempt.load() < retryDelay.load())
        return;
    // A broken socket is dropped first, so the presence check below sees no socket and a new
    // connection is made on the same tick.
    if (socketBroken)
        disconnect(true);
    else if (isConnected() && context.link->lostSince(Poco::Timestamp(connectedAt.load())))
    {
        QUARN_LOG_INFO(Texts::SCHEDULER_LOST_BY_OTHER, name);
        disconnect(true);
    }
    bool present = false;
    {
        LockOrder lockOrder(LockOrder::Leaf);
        Poco::FastMutex::ScopedLock lock(socketMutex);
        present = socket != nullptr;
    }
    if (!present && connect())
        registerWithScheduler();
    // The time is recorded after the action, even a failed one, so the spacing counts from when
    // the attempt ended.
    lastConnectAttempt = Poco::Timestamp().epochMicroseconds();
}

// ---- Connection ------------------------------------------------------------------

bool SchedulerClientBase::connect()
{
    auto candidate = std::make_shared<Utils::MsgStreamSocket>();
    {
        LockOrder lockOrder(LockOrder::Leaf);
        Poco::FastMutex::ScopedLock lock(socketMutex);
        // The candidate is stored under the lock before connecting, so a second connect returns
        // false at once and the worker sees a socket that is not usable yet.
        if (socket)
            return false;
        socket = candidate;
        socketBroken = false;
    }
    const Poco::Timestamp attempt = now();
    const bool logThis = connectLog.shouldLog(attempt);
    if (logThis)
        QUARN_LOG_INFO(Texts::CONNECTING_TO_SCHEDULER, name, schedulerAddress,
                       static_cast<unsigned>(schedulerPort));
    bool connected = false;
    std::string reason;
    try
    {
        const Poco::Net::SocketAddress address(Poco::Net::SocketAddress::IPv4, schedulerAddress,
                                               schedulerPort);
        // The attempt gives up after kConnectBoundSeconds whatever the socket options say.
        connected = Utils::connectSocketSayingWhy(address, *candidate->getSocket(),
                                                  Poco::Timespan(kConnectBoundSeconds, 0), reason);
        if (connected)
        {
            Utils::applySocketOptions(*candidate->getSocket(), *config);
            // Whatever the options say (-1 and 0 mean never): no send or receive waits longer.
            candidate->getSocket()->setSendTimeout(exchangeTimeout);
            candidate->getSocket()->setReceiveTimeout(exchangeTimeout);
        }
    }
    catch (const Poco::Exception& e)
    {
        reason = e.displayText();
        connected = false;
    }
    if (!connected)
    {
        // Backing off comes before disconnect, so the doubled delay governs the next try;
        // disconnect then drops the failed candidate.
        failedAttempt(attempt, logThis, reason);
        disconnect(logThis);
        return false;
    }
    {
        LockOrder lockOrder(LockOrder::Leaf);
        Poco::FastMutex::ScopedLock lock(abortMutex);
        // A copied Poco StreamSocket shares the underlying socket, so shutting down abortHandle
        // ends sends and receives on this connection.
        abortHandle = *candidate->getSocket();
    }
    // stop may have shut down abortHandle before this assignment; giving up here leaves the
    // candidate for stop's own disconnect.
    if (stopping)
        return false;
    if (handshake(logThis))
    {
        connectedAt = Poco::Timestamp().epochMicroseconds();
        connectLog.connected(attempt);
        retryDelay = kConnectSpacing;
        QUARN_LOG_INFO(Texts::CONNECTED_TO_SCHEDULER, name, schedulerAddress,
                       static_cast<unsigned>(schedulerPort));
        return true;
    }
    // A refused handshake (another cluster secret) is retried and logged as a failed connection.
    if (logThis)
        connectLog.loggedFailure(attempt);
    // The socket is not registered yet, so markSocketBroken does not report to the link; the next
    // tick disconnects and retries after the doubled delay.
    backOff();
    markSocketBroken();
    return false;
}

void SchedulerClientBase::failedAttempt(const Poco::Timestamp& attempt, bool logThis,
                                        const std::string& reason)
{
    // Every failure doubles the delay; only the logged ones write a warning and tell the log.
    backOff();
    if (!logThis)
        return;
    // The maximum delay is shown in seconds: 2,000,000 / 1,000,000 = 2.0.
    QUARN_LOG_WARNING(Texts::FAILED_TO_CONNECT, name, schedulerAddress, static_cast<unsigned>(schedulerPort),
                      reason, static_cast<double>(kMaximumRetryDelay) / 1000000.0);
    connectLog.loggedFailure(attempt);
}

void SchedulerClientBase::backOff()
{
    // Example: 1,000,000 µs doubles to 2,000,000, and any later doubling stays capped at
    // 2,000,000.
    retryDelay = std::min(retryDelay.load() * 2, kMaximumRetryDelay);
}

void SchedulerClientBase::closeSocket(bool log)
{
    // Only shuts the connection down; the pointer stays until disconnect drops it.
    std::shared_ptr<Utils::MsgStreamSocket> held = currentSocket();
    if (!held)
        return;
    if (log)
        QUARN_LOG_DEBUG(Texts::CLIENT_CLOSING_SOCKET, name);
    shutdownQuietly(*held->getSocket());
}

void SchedulerClientBase::disconnect(bool log)
{
    std::shared_ptr<Utils::MsgStreamSocket> dropped;
    {
        LockOrder lockOrder(LockOrder::Leaf);
        Poco::FastMutex::ScopedLock lock(socketMutex);
        // The swap takes the pointer out under the lock, and the shutdown below runs outside it,
        // so the lock is never held during socket calls.
        dropped.swap(socket);
        registered = false;
        socketBroken = false;
    }
    {
        LockOrder lockOrder(LockOrder::Leaf);
        Poco::FastMutex::ScopedLock lock(abortMutex);
        abortHandle = Poco::Net::StreamSocket();
    }
    if (dropped)
    {
        if (log)
            QUARN_LOG_DEBUG(Texts::CLIENT_CLOSING_SOCKET, name);
        // A worker still receiving on it holds its own reference; the shutdown ends its receive.
        shutdownQuietly(*dropped->getSocket());
        // The hook runs only when a socket was actually dropped, so repeated disconnects call it
        // once per connection.
        onDisconnected();
    }
}

void SchedulerClientBase::markSocketBroken()
{
    // registered is read before the exchange; only the first marking of a registered connection,
    // outside a stop, tells the link.
    const bool wasRegistered = registered.load();
    if (!socketBroken.exchange(true) && wasRegistered && !stopping)
        context.link->lossFound(Poco::Timestamp());
}

void SchedulerClientBase::endConnection()
{
    // A reset or a time-out, once reported, leaves a receive reading an end of
    // stream too: the connection's state tells them apart.
    const std::shared_ptr<Utils::MsgStreamSocket> held = currentSocket();
    // An orderly end by the peer gives the connection up without reporting a loss; anything else,
    // or no socket at all, marks it broken.
    if (held && Utils::peerEndedInOrder(*held->getSocket()))
        giveUpConnection();
    else
        markSocketBroken();
}

bool SchedulerClientBase::peerHasClosedConnection()
{
    // An exchange in progress holds the lock and reads the socket itself. A
    // socket not registered yet is the timer's, still connecting: its
    // descriptor may not even exist, and it is no connection that was lost.
    LockOrder lockOrder(LockOrder::Leaf);
    // tryLock never waits: a held lock means an exchange is reading the socket, so the answer is
    // false rather than blocking.
    if (!socketMutex.tryLock())
        return false;
    const bool closed = socket && registered && Utils::peerHasClosed(*socket->getSocket());
    socketMutex.unlock();
    return closed;
}

bool SchedulerClientBase::schedulerAnswersWithin(const Poco::Timespan& bound)
{
    const Poco::Timestamp started;
    Utils::MsgStreamSocket probe;
    Poco::Net::StreamSocket& connection = *probe.getSocket();
    bool answered = false;
    try
    {
        const Poco::Net::SocketAddress address(Poco::Net::SocketAddress::IPv4, schedulerAddress,
                                               schedulerPort);
        if (Utils::connectSocket(address, connection, 1, false, bound))
        {
            // Example: with a 5 s bound and 2 s spent connecting, the handshake gets 3 s; if
            // nothing is left, it gets 1 µs, so the deadline runs out at once.
            const Poco::Timespan left = bound - Poco::Timespan(started.elapsed());
            Utils::SocketDeadline deadline(connection, left > 0 ? left : Poco::Timespan(0, 1));
            // Any answer counts, a refusal included, as long as it came before the deadline.
            answered = Utils::clientHandshake(probe, hello()).answered && !deadline.expired();
        }
    }
    catch (const Poco::Exception&)
    {
        answered = false;
    }
    // The probe is closed on every path, answered or not.
    Utils::closeSocket(connection);
    return answered;
}

std::shared_ptr<Utils::MsgStreamSocket> SchedulerClientBase::currentSocket()
{
    LockOrder lockOrder(LockOrder::Leaf);
    // The shared_ptr is copied under the lock, and the copy keeps the socket alive for a caller
    // that reads it outside the lock.
    return Utils::readLocked(socketMutex, socket);
}

bool SchedulerClientBase::sendOnSocket(const std::string& payload)
{
    LockOrder lockOrder(LockOrder::Leaf);
    Poco::FastMutex::ScopedLock lock(socketMutex);
    if (!socket || socketBroken)
        return false;
    try
    {
        return socket->sendMessage(payload);
    }
    catch (const Poco::Net::ConnectionAbortedException&)
    {
        // Only ConnectionAbortedException is turned into false; other exceptions reach the caller.
        return false;
    }
}

bool SchedulerClientBase::exchangeOnSocket(const std::string& request, std::string& reply)
{
    LockOrder lockOrder(LockOrder::Leaf);
    Poco::FastMutex::ScopedLock lock(socketMutex);
    if (!socket || socketBroken)
        return false;
    bool answered = false;
    try
    {
        // A scheduler that answers a byte at a time is bound as one that stays silent.
        Utils::SocketDeadline deadline(*socket->getSocket(), exchangeTimeout);
        // A reply that arrives after the deadline counts as no answer even though sendAndReceive
        // succeeded.
        answered = socket->sendAndReceive(request, reply) && !deadline.expired();
    }
    catch (const Poco::Exception&)
    {
        answered = false;
    }
    // Out of step with the scheduler, or cut by the deadline: the timer replaces it.
    if (!answered)
        markSocketBroken();
    return answered;
}

Utils::ClientHello SchedulerClientBase::hello() const
{
    return {clusterSecretKey, Texts::COMPONENT_NAME, Utils::programVersion(), name};
}

bool SchedulerClientBase::handshake(bool logRefusal)
{
    if (!isConnected())
        return false;
    // The handshake goes through exchangeOnSocket, so each step is bound by the deadline and a
    // failed step marks the socket broken.
    const Utils::ClientHandshakeResult result = Utils::clientHandshake(
        [this](const std::string& request, std::string& reply) { return exchangeOnSocket(request, reply); },
        hello());
    if (result.refused() && logRefusal)
        QUARN_LOG_ERROR(Texts::HANDSHAKE_ERROR, name, Utils::escapedForLog(result.description),
                        static_cast<unsigned>(result.status));
    return result.accepted();
}

bool SchedulerClientBase::registerWithScheduler()
{
    if (isConnected() && !registered)
    {
        Builder& agentBuilder = builder();
        const Utils::Build::BuildEnvironmentMap environments =
            agentBuilder.getBuildEnvironmentManager()->getBuildEnvironments();
        // The slot count is reloaded before it is read into the registration.
        agentBuilder.reloadNumberOfBuildSlots();
        const Messages::MsgSchedulerAgentRegister request(thisAgent(), name,
                                                          agentBuilder.getNumberOfBuildSlots(), environments);
        std::string reply;
        if (!exchangeOnSocket(request.toString(), reply))
        {
            markSocketBroken();
            return false;
        }
        auto response = Messages::MsgCreator::createAs<Messages::MsgSchedulerAgentRegisterResponse>(reply);
        // Status 0 is accepted; a missing or unparsable reply is treated like a non-zero status.
        if (response && response->getStatus() == 0)
        {
            registered = true;
            QUARN_LOG_INFO(Texts::REGISTERED_OK, name);
            onRegistered();
        }
        else
        {
            QUARN_LOG_ERROR(
                Texts::REGISTERING_FAILED, name,
                Utils::escapedForLog(response ? response->getStatusDescription() : std::string()));
            // registered is still false here, so the link is not told, and the next tick makes a
            // fresh connection.
            markSocketBroken();
        }
    }
    // The result is computed again, so a call on an already registered connection also reports
    // true.
    return isConnectedAndRegistered();
}
} // namespace Quarn::Agent

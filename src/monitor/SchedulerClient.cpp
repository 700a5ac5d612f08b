/*
 * Runs a scheduler client whose single instance is reached through static accessors. start
 * launches a Poco thread that runs run(); each pass connects, with handshake and cluster
 * information, then stream sends one agents-list request and receiveLists reads lists until the
 * connection is lost, and otherwise pauses. The state shared between threads has three locks:
 * socketMutex for socket and connected, mutex for schedulerInfo and agents, and listenerMutex for
 * the listener. A stop sets stopRequested, signals wakeUp, shuts the socket down to unblock
 * receives and joins the thread.
 */
#include "monitor/SchedulerClient.h"

#include "monitor/MonitorTexts.h"
#include "monitor/SchedulerHandshake.h"
#include "monitor/SchedulerStatusThreadRunnable.h"
#include "platform/UsableProcessors.h"
#include "utils/Config.h"
#include "utils/FoundationTexts.h"
#include "utils/LockedField.h"
#include "utils/Logging.h"
#include "utils/Messages/MsgClusterInfo.h"
#include "utils/Messages/MsgClusterInfoResponse.h"
#include "utils/Messages/MsgCreator.h"
#include "utils/Messages/MsgSchedulerAgentsListGet.h"
#include "utils/Messages/MsgSchedulerAgentsListResponse.h"
#include "utils/Socket.h"
#include "utils/StringUtils.h"

#include <Poco/Bugcheck.h>
#include <Poco/Logger.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Stopwatch.h>

#include <exception>
#include <vector>

namespace Quarn::Monitor
{
using Utils::Build::SchedulerInfo;
namespace Messages = Utils::Messages;

namespace
{
// Set on the first call of instance(config, ...) and cleared by the destructor.
SchedulerClient* theInstance = nullptr;
}

SchedulerClient::SchedulerClient(Poco::Util::AbstractConfiguration& configuration,
                                 const std::string& component, const Utils::Version& programVersion,
                                 Clock now)
    : config(configuration), componentName(component), version(programVersion), clock(std::move(now)),
      connectLog(Poco::Timestamp())
{
    // An empty clock means real time; an injected one controls when the connect-attempt log allows
    // a log line.
    if (!clock)
        clock = [] { return Poco::Timestamp(); };
    // Until the scheduler reports, the slot count is the local usable processor count.
    schedulerInfo.setNumSlotsInCluster(Platform::getUsableProcessors());
    clusterSecretKey = Utils::getConfigString(config, Utils::Texts::KEY_CLUSTER_SECRET_KEY);
}

SchedulerClient::~SchedulerClient()
{
    // The thread is joined before the members it uses are destroyed.
    stop();
    if (theInstance == this)
        theInstance = nullptr;
}

SchedulerClient& SchedulerClient::instance(Poco::Util::AbstractConfiguration& config,
                                           const std::string& componentName, const Utils::Version& version)
{
    // The arguments are used only on the first call.
    if (theInstance == nullptr)
        theInstance = new SchedulerClient(config, componentName, version);
    return *theInstance;
}

SchedulerClient& SchedulerClient::instance()
{
    poco_check_ptr(theInstance);
    return *theInstance;
}

bool SchedulerClient::hasInstance()
{
    return theInstance != nullptr;
}

void SchedulerClient::setListener(SchedulerClientListener* newListener)
{
    // The notify functions call the listener while holding the same lock, so once this returns no
    // call to the old listener is still running.
    Utils::writeLocked(listenerMutex, listener, newListener);
}

void SchedulerClient::setScheduler(const std::string& host, unsigned port)
{
    schedulerHost = host;
    schedulerPort = port;
    connectLog.restart(clock());
}

void SchedulerClient::setSilenceBound(const Poco::Timespan& bound)
{
    // Kept as microseconds in an atomic so that the status thread can read it without a lock.
    silenceBound = bound.totalMicroseconds();
}

Poco::Timespan SchedulerClient::getSilenceBound() const
{
    return Poco::Timespan(silenceBound.load());
}

void SchedulerClient::boundSilence(Poco::Net::StreamSocket& connection) const
{
    const Poco::Timespan bound = getSilenceBound();
    const Poco::Timespan configured = connection.getReceiveTimeout();
    // Zero or less means that no receive time-out is configured. With the default bound of 3 × 300
    // s = 900 s, a configured 60 s is kept, while 0 or 1200 s becomes 900 s.
    if (configured.totalMicroseconds() <= 0 || configured > bound)
        connection.setReceiveTimeout(bound);
}

bool SchedulerClient::start(const std::string& host, unsigned port, SchedulerClientListener* newListener)
{
    // The listener is set before stop so that the disconnection reported by stopThread reaches the
    // new listener.
    setListener(newListener);
    stop();
    clusterSecretKey = Utils::getConfigString(config, Utils::Texts::KEY_CLUSTER_SECRET_KEY);
    setScheduler(host, port);
    // stop has just set the event; without the reset, the new thread's first pause would return at
    // once.
    wakeUp.reset();
    runnable = std::make_unique<SchedulerStatusThreadRunnable>(this);
    thread = std::make_unique<Poco::Thread>(Texts::STATUS_THREAD_NAME);
    thread->start(*runnable);
    return true;
}

void SchedulerClient::stop()
{
    stopRequested = true;
    wakeUp.set();
    // stopThread clears stopRequested at the end, so a later start runs its loop.
    stopThread();
}

// A shutdown from another thread makes a receive that is blocked on the status thread return.
// Errors are ignored so that stopping carries on even when the socket is already unusable.
void SchedulerClient::shutdownSocket()
{
    Poco::FastMutex::ScopedLock lock(socketMutex);
    if (!socket)
        return;
    try
    {
        socket->getSocket()->shutdown();
    }
    catch (...)
    {
    }
}

void SchedulerClient::stopThread()
{
    shutdownSocket();
    if (thread)
    {
        // The thread may have connected a new socket after the first shutdown, so the socket is
        // shut down again before an unbounded join.
        if (!thread->tryJoin(stopJoinMilliseconds))
        {
            shutdownSocket();
            thread->join();
        }
        thread.reset();
        runnable.reset();
    }
    // Runs after the join, which keeps the socket replaced only by the status thread or once it
    // has ended.
    disconnect();
    {
        Poco::Mutex::ScopedLock lock(mutex);
        Utils::clearAgentMap(agents);
    }
    notifyDisconnected();
    stopRequested = false;
}

bool SchedulerClient::isConnected()
{
    Poco::FastMutex::ScopedLock lock(socketMutex);
    return connected && socket != nullptr;
}

void SchedulerClient::pause()
{
    wakeUp.tryWait(passPauseMilliseconds);
}

void SchedulerClient::run()
{
    // A pass that leaves the client disconnected pauses for 500 ms, or less when woken, which
    // gives about two attempts a second.
    while (!stopRequested)
    {
        try
        {
            if (!isConnected() && !stopRequested)
                connect();
            if (!isConnected() || stopRequested)
            {
                pause();
                continue;
            }
            stream();
            // A scheduler that ends each stream at once (a frame refused, logged
            // once on its connection) is not asked again in a tight loop.
            if (!isConnected() && !stopRequested)
                pause();
        }
        catch (...)
        {
            QUARN_LOG_CURRENT_EXCEPTION(
                {Texts::STATUS_PASS_ERROR, Texts::STATUS_PASS_STD_ERROR, Texts::STATUS_PASS_UNKNOWN_ERROR});
            lostConnection();
            pause();
        }
    }
}

void SchedulerClient::stream()
{
    try
    {
        QUARN_LOG_TRACE(Texts::CONTACTING_SCHEDULER);
        Messages::MsgSchedulerAgentsListGet request;
        // One request subscribes; after it, receiveLists only reads.
        if (!socket->sendMessage(request.toString()))
        {
            lostConnection();
            return;
        }
        receiveLists();
    }
    catch (const Poco::Net::InvalidSocketException&)
    {
        lostConnection();
    }
    catch (const Poco::Net::ConnectionAbortedException&)
    {
        QUARN_LOG_DEBUG(Texts::CONNECTION_CLOSED_BY_PEER, Utils::peerAddressText(*socket->getSocket()));
        lostConnection();
    }
}

void SchedulerClient::receiveLists()
{
    while (isConnected() && !stopRequested)
    {
        std::string text;
        if (!socket->receiveMessage(text))
        {
            if (!stopRequested)
                lostConnection();
            return;
        }
        auto response = Messages::MsgCreator::createAs<Messages::MsgSchedulerAgentsListResponse>(text);
        // Status 0 is accepted, a non-zero status is logged, and text that does not parse as this
        // response is dropped silently.
        if (response && response->getStatus() == 0)
        {
            const SchedulerInfo info = response->getSchedulerInfo();
            Utils::AgentMap copy;
            {
                // The copy is taken under the lock so that the listener receives the update
                // without mutex held.
                Poco::Mutex::ScopedLock lock(mutex);
                if (info.getNumSlotsInCluster() != schedulerInfo.getNumSlotsInCluster())
                    QUARN_LOG_DEBUG(Texts::CLUSTER_SLOTS, static_cast<unsigned>(info.getNumSlotsInCluster()));
                schedulerInfo = info;
                Utils::copyAgentMap(response->getAgents(), agents);
                Utils::copyAgentMap(agents, copy);
            }
            notifyUpdate(copy, info);
        }
        else if (response)
        {
            QUARN_LOG_ERROR(Texts::AGENTS_LIST_ERROR, static_cast<unsigned>(response->getStatus()),
                            response->getStatusDescription());
        }
        traceBuildingJobs();
    }
}

void SchedulerClient::lostConnection()
{
    // Listeners hear of the loss before the socket is closed.
    notifyDisconnected();
    disconnect();
}

void SchedulerClient::setOffline()
{
    Poco::Mutex::ScopedLock lock(mutex);
    schedulerInfo.setOnline(false);
}

bool SchedulerClient::connect()
{
    // A socket that is already held counts as connected, so no new attempt is made.
    if (socket)
        return true;
    const Poco::Timestamp now = clock();
    // Attempts are always made, but only those the attempt log allows are logged.
    const bool logNow = connectLog.shouldLog(now);
    auto candidate = std::make_unique<Utils::MsgStreamSocket>();
    if (logNow)
        QUARN_LOG_INFO(Texts::CONNECTING, schedulerHost, schedulerPort);
    bool tcpConnected = false;
    try
    {
        const Poco::Net::SocketAddress address(Poco::Net::SocketAddress::IPv4, schedulerHost,
                                               static_cast<Poco::UInt16>(schedulerPort));
        tcpConnected = Utils::connectSocket(address, *candidate->getSocket(), 1, logNow);
    }
    catch (const Poco::Exception& e)
    {
        // An address that cannot be formed counts as a failed attempt.
        if (logNow)
            QUARN_LOG_DEBUG("%s", e.displayText());
    }
    if (!tcpConnected)
    {
        notifyDisconnected();
        if (logNow)
            connectLog.loggedFailure(now);
        disconnect();
        setOffline();
        return false;
    }

    connectLog.connected(now);
    {
        Poco::FastMutex::ScopedLock lock(socketMutex);
        // Published before the handshake so that a stop can shut the socket down while the
        // handshake waits.
        socket = std::move(candidate);
    }
    Utils::applySocketOptions(*socket->getSocket(), config);
    boundSilence(*socket->getSocket());
    if (handshake())
    {
        QUARN_LOG_INFO(Texts::CONNECTED, schedulerHost, schedulerPort);
        // connected is set after the handshake whether the cluster information was accepted or
        // not; isConnected needs both the flag and a socket.
        getClusterInfo();
        Poco::FastMutex::ScopedLock lock(socketMutex);
        connected = true;
    }
    else
    {
        disconnect();
        setOffline();
    }
    // True after a successful handshake; false after a failure, because disconnect has cleared the
    // socket.
    return socket != nullptr;
}

bool SchedulerClient::handshake()
{
    if (!socket)
        return false;
    return schedulerHandshake(*socket, clusterSecretKey, componentName, version);
}

void SchedulerClient::disconnect()
{
    std::unique_ptr<Utils::MsgStreamSocket> old;
    {
        Poco::FastMutex::ScopedLock lock(socketMutex);
        // The socket is taken out under the lock and closed outside it.
        old = std::move(socket);
        connected = false;
    }
    if (old)
        Utils::closeSocket(*old->getSocket());
}

bool SchedulerClient::getClusterInfo()
{
    if (!socket)
        return false;
    Poco::Stopwatch stopwatch;
    stopwatch.start();
    bool accepted = false;
    std::string reply;
    Messages::MsgClusterInfo request;
    if (socket->sendAndReceive(request.toString(), reply))
    {
        auto response = Messages::MsgCreator::createAs<Messages::MsgClusterInfoResponse>(reply);
        if (response && response->getStatus() == 0)
        {
            SchedulerInfo info = response->getSchedulerInfo();
            {
                Poco::Mutex::ScopedLock lock(mutex);
                schedulerInfo = info;
            }
            // An empty agent map is sent because the cluster information carries no agents.
            notifyUpdate(Utils::AgentMap(), info);
            accepted = true;
        }
        else if (response)
        {
            setOffline();
            QUARN_LOG_ERROR(Texts::CLUSTER_INFO_ERROR, static_cast<unsigned>(response->getStatus()),
                            response->getStatusDescription());
        }
    }
    // Elapsed microseconds are logged as seconds; for example, 250000 logs as 0.25.
    QUARN_LOG_DEBUG(Texts::CLUSTER_INFO_TIME, static_cast<double>(stopwatch.elapsed()) / 1000000.0);
    return accepted;
}

SchedulerInfo SchedulerClient::getSchedulerInfo()
{
    return Utils::readLocked(mutex, schedulerInfo);
}

void SchedulerClient::copySchedulerInfo(SchedulerInfo& info)
{
    info = Utils::readLocked(mutex, schedulerInfo);
}

void SchedulerClient::copyAgents(Utils::AgentMap& target)
{
    Poco::Mutex::ScopedLock lock(mutex);
    Utils::copyAgentMap(agents, target);
}

void SchedulerClient::traceBuildingJobs()
{
    // Returns at once unless the root logger logs at debug level. It works on a copy so that mutex
    // is not held while logging.
    if (!Poco::Logger::root().debug())
        return;
    Utils::AgentMap copy;
    copyAgents(copy);
    for (const auto& entry : copy)
    {
        const Utils::AgentIdentifier identifier = entry.second->getAgentIdentifier();
        std::vector<std::string> building;
        for (const auto& slot : entry.second->getBuildSlots())
        {
            // Slots without a job uuid are idle and are not listed.
            if (!slot || slot->getBuildJobItemUuid().empty())
                continue;
            QUARN_LOG_DEBUG(Texts::AGENT_BUILDING_FOR, identifier.getHostname(),
                            identifier.getListenIpAddress(),
                            static_cast<unsigned>(identifier.getListenIpPort()), slot->getInputFileName(),
                            slot->getRequestedByAgentKey());
            building.push_back(slot->getInputFileName());
        }
        if (!building.empty())
            QUARN_LOG_DEBUG(Texts::AGENT_BUILDING, identifier.getHostname(), identifier.getListenIpAddress(),
                            static_cast<unsigned>(identifier.getListenIpPort()), Utils::join(building, ", "));
    }
}

void SchedulerClient::notifyUpdate(const Utils::AgentMap& agentsCopy, const SchedulerInfo& info)
{
    // The listener runs with listenerMutex held, so it must not call setListener or trigger
    // another notification on the same thread.
    Poco::FastMutex::ScopedLock lock(listenerMutex);
    if (listener != nullptr)
        listener->onSchedulerUpdate(agentsCopy, info);
}

void SchedulerClient::notifyDisconnected()
{
    Poco::FastMutex::ScopedLock lock(listenerMutex);
    if (listener != nullptr)
        listener->onSchedulerDisconnected();
}
} // namespace Quarn::Monitor

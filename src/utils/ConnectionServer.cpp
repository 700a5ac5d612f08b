/*
 * Runs the TCP listener of a service. start binds and listens on an IPv4 address, sizes a private
 * thread pool and a POCO dispatcher from the limits, and hands the listening socket to a
 * HandshakeGate, which calls serve for each accepted socket once its first message has arrived.
 * serve asks the shared OpenConnections to admit the socket and queues it on the dispatcher. stop
 * halts accepting, drainConnections ends the open connections, and join, which the destructor also
 * runs, releases the dispatcher and joins the pool.
 */
#include "utils/ConnectionServer.h"

#include "platform/Platform.h"
#include "utils/Config.h"
#include "utils/ConfigKeys.h"
#include "utils/Logging.h"
#include "utils/ProgramTexts.h"
#include "utils/Socket.h"

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Net/TCPServerParams.h>

#include <algorithm>
#include <limits>
#include <optional>

namespace Quarn::Utils
{
// Only the three thread settings come from the configuration; threadPriority, connections and
// handshakeTimeout keep the struct's defaults.
ServerLimits serverLimitsFromConfig(const Poco::Util::AbstractConfiguration& config)
{
    ServerLimits limits;
    limits.maxThreads = getConfigInt(config, ConfigKeys::kMaxThreads, ConfigKeys::kDefaultMaxThreads);
    limits.maxQueued = getConfigInt(config, ConfigKeys::kMaxQueued, ConfigKeys::kDefaultMaxQueued);
    limits.threadIdleTimeSeconds =
        getConfigInt(config, ConfigKeys::kThreadIdleTimeSeconds, ConfigKeys::kDefaultThreadIdleTimeSeconds);
    return limits;
}

namespace
{
// Open connections are kept within a quarter of the process's descriptors, so
// that the limit, where the oldest idle connection gives way, comes before the
// descriptors run out (the connections before their handshake, the cache and
// the files of the builds need theirs).
size_t connectionsForDescriptors()
{
    // Without a known descriptor limit there is no cap: returning the largest size_t leaves
    // maxTotal unchanged in the std::min of start.
    const std::optional<unsigned long long> descriptors = Platform::openDescriptorLimit();
    if (!descriptors)
        return std::numeric_limits<size_t>::max();
    // For a limit of 1024 descriptors this gives 256; for a very small limit the quarter is raised
    // to kMinOpenConnections.
    return std::max<size_t>(ProgramTexts::kMinOpenConnections, static_cast<size_t>(*descriptors / 4));
}
} // namespace

// Created here rather than in start, so connections() returns a usable object before the server
// starts.
ConnectionServer::ConnectionServer() : openConnections(std::make_shared<OpenConnections>()) {}

ConnectionServer::~ConnectionServer()
{
    // Exceptions from join are swallowed because a destructor must not throw.
    try
    {
        join();
    }
    catch (...)
    {
    }
}

Poco::UInt16 ConnectionServer::start(const std::string& address, Poco::UInt16 port,
                                     const ServerLimits& limits,
                                     Poco::Net::TCPServerConnectionFactory* factory)
{
    // Owned from this line on, so the factory is freed even when binding or listening throws
    // below.
    Poco::Net::TCPServerConnectionFactory::Ptr factoryPtr(factory);
    QUARN_LOG_INFO(ProgramTexts::kBindingServerSocket, address, static_cast<unsigned>(port));
    Poco::Net::SocketAddress socketAddress(Poco::Net::AddressFamily::IPv4, address, port);
    Poco::Net::ServerSocket serverSocket;
    // No port sharing: a second instance on the port must fail, not split the
    // connections with the first.
    serverSocket.bind(socketAddress, true, false);
    serverSocket.listen(ProgramTexts::kListenBacklog);

    ConnectionLimits connections = limits.connections;
    // The configured total is lowered to the descriptor-based cap before the open connections
    // receive it.
    connections.maxTotal = std::min(connections.maxTotal, connectionsForDescriptors());
    openConnections->setLimits(connections);
    // The pool gets at least one thread per connection that may be open, plus spares. For example,
    // with maxThreads 100 and maxTotal 256, it gets 256 plus kConnectionThreadsToSpare threads.
    const int threads = std::max(limits.maxThreads, static_cast<int>(connections.maxTotal) +
                                                        ProgramTexts::kConnectionThreadsToSpare);
    Poco::Net::TCPServerParams::Ptr params = new Poco::Net::TCPServerParams;
    params->setMaxThreads(threads);
    params->setMaxQueued(limits.maxQueued);
    params->setThreadIdleTime(Poco::Timespan(limits.threadIdleTimeSeconds, 0));
    params->setThreadPriority(limits.threadPriority);
    // The pool has a minimum of 1 thread and a maximum equal to the dispatcher's thread count. It
    // is built before the dispatcher, which refers to it for its whole life.
    threadPool = std::make_unique<Poco::ThreadPool>(1, threads, limits.threadIdleTimeSeconds);
    // The dispatcher starts with one reference, which join gives back through release().
    dispatcher = new Poco::Net::TCPServerDispatcher(factoryPtr, *threadPool, params);
    const HandshakeGateLimits gateLimits{limits.handshakeTimeout, ProgramTexts::kMaxFrameBeforeHandshake,
                                         static_cast<size_t>(ProgramTexts::kMaxConnectionsBeforeHandshake)};
    // The gate calls serve through the captured this pointer, so join destroys the gate before it
    // releases the dispatcher that serve uses.
    gate = std::make_unique<HandshakeGate>(serverSocket, gateLimits,
                                           [this](const Poco::Net::StreamSocket& socket) { serve(socket); });
    gate->start();
    // Returns the port actually bound: a request for port 0 returns the port the system assigned.
    return serverSocket.address().port();
}

void ConnectionServer::serve(const Poco::Net::StreamSocket& socket)
{
    // The copy shares the accepted socket's implementation, so the time-out applies to the socket
    // being served. A failure is ignored, and the socket is still offered for service.
    try
    {
        // A peer that stops reading must not hold a connection thread for ever.
        Poco::Net::StreamSocket(socket).setSendTimeout(
            Poco::Timespan(SocketConstants::serverSendTimeoutSeconds, 0));
    }
    catch (...)
    {
    }
    // A socket the open connections refuse is closed here and never reaches the dispatcher.
    if (!openConnections->admit(socket))
    {
        Poco::Net::StreamSocket refused(socket);
        closeSocket(refused);
        return;
    }
    // enqueue reports nothing, so a refusal is detected by the dispatcher's refused counter
    // changing across the call.
    const int refusedBefore = dispatcher->refusedConnections();
    dispatcher->enqueue(socket);
    // A full queue drops the socket: it was never served.
    if (dispatcher->refusedConnections() != refusedBefore)
        openConnections->release(socket);
}

void ConnectionServer::stop()
{
    // Both null checks make stop harmless before start and after join.
    if (gate)
        gate->stop();
    if (dispatcher)
        dispatcher->stop();
}

bool ConnectionServer::drainConnections(int milliseconds)
{
    // The first wait lets connections end on their own. Only after it times out are the sockets
    // shut down, so the whole call can take up to twice `milliseconds`.
    if (openConnections->waitUntilNone(milliseconds))
        return true;
    openConnections->shutdownAll();
    return openConnections->waitUntilNone(milliseconds);
}

void ConnectionServer::join()
{
    // Order matters: stopping and then destroying the gate ends all calls to serve before the
    // dispatcher goes. Nulling the dispatcher makes a second join skip the release.
    stop();
    gate.reset();
    if (dispatcher)
    {
        dispatcher->release();
        dispatcher = nullptr;
    }
    // joinAll waits for the pool's threads, including those still finishing a connection the
    // dispatcher handed them.
    if (threadPool)
        threadPool->joinAll();
}
} // namespace Quarn::Utils

#pragma once

// The TCP server of a service: one listening socket whose accepted connections
// are served on a thread pool of the server's own once their first message has
// arrived (HandshakeGate), and the sockets of the open connections, so that a
// stop can end those whose peers say nothing.

#include "utils/HandshakeGate.h"
#include "utils/OpenConnections.h"
#include "utils/SocketConstants.h"

#include <Poco/Net/TCPServerConnectionFactory.h>
#include <Poco/Net/TCPServerDispatcher.h>
#include <Poco/Thread.h>
#include <Poco/ThreadPool.h>
#include <Poco/Timespan.h>
#include <Poco/Types.h>
#include <Poco/Util/AbstractConfiguration.h>

#include <memory>
#include <string>

namespace Quarn::Utils
{
// The limits of a server's connection threads. The pool grows to whichever is
// larger, maxThreads or the connections that may be open at once
// (connections.maxTotal, with room for those still ending), so that the
// connections a cluster holds are never bounded by a pool of 100. The server
// keeps connections.maxTotal within a quarter of the descriptors the process
// may open (at least ProgramTexts::kMinOpenConnections).
struct ServerLimits
{
    int maxThreads = 0;
    int maxQueued = 0;
    int threadIdleTimeSeconds = 0;
    Poco::Thread::Priority threadPriority = Poco::Thread::PRIO_NORMAL;
    // How long a connection may take to send its first message whole.
    // How many connections are kept after their handshake, and how long one may be idle.
    ConnectionLimits connections{};
    Poco::Timespan handshakeTimeout = Poco::Timespan(SocketConstants::handshakeTimeoutSeconds, 0);
};

// network_server.max_threads, .max_queued and .thread_idle_time_seconds (each
// with its default), at normal thread priority.
ServerLimits serverLimitsFromConfig(const Poco::Util::AbstractConfiguration& config);

class ConnectionServer
{
public:
    ConnectionServer();
    // Stops accepting and joins the threads (see join).
    ~ConnectionServer();
    ConnectionServer(const ConnectionServer&) = delete;
    ConnectionServer& operator=(const ConnectionServer&) = delete;

    // Where the connections register their sockets while they are open.
    const std::shared_ptr<OpenConnections>& connections() const { return openConnections; }

    // Logs "Binding server socket to %s:%u", binds the IPv4 address and port
    // (address reuse on, port sharing off: a port in use fails the start),
    // listens and serves every accepted socket through the factory (which the
    // server takes over) once its first message has arrived and the open
    // connections have admitted it (OpenConnections::admit). A served socket
    // has a send time-out of SocketConstants::serverSendTimeoutSeconds unless
    // the connection's own options set one. Returns the bound port: `port`, or
    // the one the system chose for 0. POCO's exceptions pass.
    Poco::UInt16 start(const std::string& address, Poco::UInt16 port, const ServerLimits& limits,
                       Poco::Net::TCPServerConnectionFactory* factory);
    // Stops accepting connections and closes those still before their first
    // message; the open ones go on.
    void stop();
    // Gives the open connections up to `milliseconds` to end by themselves,
    // then shuts down the sockets of those still open and waits as long again.
    // True when none is left.
    bool drainConnections(int milliseconds);
    // Stops the server, deletes it and joins its pool's threads. Safe to call
    // again and before start.
    void join();
    // The connections accepted and still before their first message.
    size_t connectionsBeforeHandshake() const { return gate ? gate->heldCount() : 0; }

private:
    void serve(const Poco::Net::StreamSocket& socket);

    std::shared_ptr<OpenConnections> openConnections;
    std::unique_ptr<Poco::ThreadPool> threadPool;
    // Reference-counted by POCO: released, never deleted.
    Poco::Net::TCPServerDispatcher* dispatcher = nullptr;
    std::unique_ptr<HandshakeGate> gate;
};
} // namespace Quarn::Utils

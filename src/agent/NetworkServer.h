#pragma once

// The agent's TCP server: one listening socket whose accepted connections are
// served by NetworkServerConnection on a pool of at most `maxThreads` threads.
// Every connection gets an id of its own; the Builder records it with the jobs
// that arrive on it.

#include "agent/Builder.h"
#include "utils/ConnectionServer.h"

#include <Poco/AutoPtr.h>
#include <Poco/Thread.h>
#include <Poco/Types.h>
#include <Poco/Util/AbstractConfiguration.h>

#include <memory>
#include <string>

namespace Quarn::Agent
{
class NetworkServer
{
public:
    // `builder` serves the connections' work and outlives the server.
    NetworkServer(const std::string& address, Poco::UInt32 port, int maxThreads, int maxQueued,
                  int threadIdleTimeSeconds, Poco::Thread::Priority threadPriority, Builder& builder,
                  const Poco::AutoPtr<Poco::Util::AbstractConfiguration>& config);
    // Stops the server, cancels the jobs of the connections still open and ends
    // them (waiting results are answered, idle peers are cut off), then stops
    // the Builder.
    virtual ~NetworkServer();
    NetworkServer(const NetworkServer&) = delete;
    NetworkServer& operator=(const NetworkServer&) = delete;

    // Binds and listens (POCO's exceptions pass), then serves.
    virtual void start();
    // Stops accepting connections.
    virtual void stop();
    virtual std::string getAddress() const { return address; }
    // The bound port once started (the configured one before).
    virtual Poco::UInt32 getPort() const { return port; }

private:
    void endOpenConnections();

    std::string address;
    Poco::UInt32 port;
    int maxThreads;
    int maxQueued;
    int threadIdleTimeSeconds;
    Poco::Thread::Priority threadPriority;
    Builder& builder;
    Poco::AutoPtr<Poco::Util::AbstractConfiguration> config;
    Utils::ConnectionServer server;
};
} // namespace Quarn::Agent

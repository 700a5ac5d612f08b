#pragma once

#include "scheduler/Scheduler.h"
#include "utils/ConnectionServer.h"

#include <Poco/AutoPtr.h>
#include <Poco/Mutex.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Thread.h>
#include <Poco/Types.h>
#include <Poco/Util/AbstractConfiguration.h>

#include <map>
#include <memory>
#include <string>

namespace Quarn::Scheduler
{
using Utils::OpenConnections;

// The scheduler's TCP server: one listening socket whose accepted connections
// are served by NetworkServerConnection on a pool of at most `maxThreads` threads.
class NetworkServer
{
public:
    NetworkServer(const std::string& address, Poco::UInt32 port, int maxThreads, int maxQueued,
                  int threadIdleTimeSeconds, Poco::Thread::Priority threadPriority,
                  const std::shared_ptr<Scheduler>& scheduler,
                  const Poco::AutoPtr<Poco::Util::AbstractConfiguration>& config);
    // Stops the server, stops the scheduler (which ends the long-polls), gives
    // the connections a moment to end, then shuts down those still open.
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
    std::string address;
    Poco::UInt32 port;
    int maxThreads;
    int maxQueued;
    int threadIdleTimeSeconds;
    Poco::Thread::Priority threadPriority;
    std::shared_ptr<Scheduler> scheduler;
    Poco::AutoPtr<Poco::Util::AbstractConfiguration> config;
    Utils::ConnectionServer server;
};
} // namespace Quarn::Scheduler

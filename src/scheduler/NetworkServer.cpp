/*
 * Puts the scheduler on a shared connection server. start builds the pool limits and the
 * configured handshake timeout, binds, and installs a factory that makes one
 * NetworkServerConnection per accepted socket, each holding the same scheduler, configuration and
 * open-connection list. Destruction stops accepting, stops the scheduler, drains what is left,
 * then joins.
 */
#include "scheduler/NetworkServer.h"

#include "scheduler/NetworkServerConnection.h"
#include "scheduler/SchedulerTexts.h"
#include "utils/Logging.h"
#include "utils/Socket.h"

#include "utils/ProgramTexts.h"

#include <Poco/Net/TCPServerConnectionFactory.h>

namespace Quarn::Scheduler
{
namespace
{
// Every connection it makes shares these three objects; open is the server's own list, so the
// drain at shutdown can reach each connection.
class ConnectionFactory : public Poco::Net::TCPServerConnectionFactory
{
public:
    ConnectionFactory(const std::shared_ptr<Scheduler>& schedulerValue,
                      const Poco::AutoPtr<Poco::Util::AbstractConfiguration>& configValue,
                      const std::shared_ptr<OpenConnections>& openValue)
        : scheduler(schedulerValue), config(configValue), open(openValue)
    {
    }

    // Poco calls this for each accepted socket and runs the returned connection on a pool thread.
    Poco::Net::TCPServerConnection* createConnection(const Poco::Net::StreamSocket& socket) override
    {
        return new NetworkServerConnection(socket, scheduler, config, open);
    }

private:
    std::shared_ptr<Scheduler> scheduler;
    Poco::AutoPtr<Poco::Util::AbstractConfiguration> config;
    std::shared_ptr<OpenConnections> open;
};
} // namespace

NetworkServer::NetworkServer(const std::string& addressValue, Poco::UInt32 portValue, int maxThreadsValue,
                             int maxQueuedValue, int threadIdleTimeSecondsValue,
                             Poco::Thread::Priority priority,
                             const std::shared_ptr<Scheduler>& schedulerValue,
                             const Poco::AutoPtr<Poco::Util::AbstractConfiguration>& configValue)
    : address(addressValue), port(portValue), maxThreads(maxThreadsValue), maxQueued(maxQueuedValue),
      threadIdleTimeSeconds(threadIdleTimeSecondsValue), threadPriority(priority), scheduler(schedulerValue),
      config(configValue)
{
}

NetworkServer::~NetworkServer()
{
    try
    {
        // Accepting stops first, so no new connection reaches a scheduler that is being stopped.
        stop();
        if (scheduler)
            scheduler->stop();
        // Long-polls answer "Scheduler is stopping" and end; a peer that sends
        // nothing is cut off after the drain time.
        server.drainConnections(Utils::ProgramTexts::kShutdownDrainMilliseconds);
        // Waits for the remaining connection threads before the members here are destroyed.
        server.join();
    }
    catch (...)
    {
    }
}

void NetworkServer::start()
{
    Utils::ServerLimits limits{maxThreads, maxQueued, threadIdleTimeSeconds, threadPriority};
    limits.handshakeTimeout = Utils::handshakeTimeout(*config);
    // port is overwritten with what start returns, so getPort reports the bound port.
    port = server.start(address, static_cast<Poco::UInt16>(port), limits,
                        new ConnectionFactory(scheduler, config, server.connections()));
}

void NetworkServer::stop()
{
    // Open connections keep running; only the destructor drains them.
    server.stop();
}
} // namespace Quarn::Scheduler

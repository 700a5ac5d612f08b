#include "scheduler/NetworkServer.h"

#include "scheduler/NetworkServerConnection.h"
#include "scheduler/SchedulerLog.h"
#include "scheduler/SchedulerTexts.h"
#include "utils/Socket.h"

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/TCPServerConnectionFactory.h>
#include <Poco/Net/TCPServerParams.h>

namespace Quarn::Scheduler
{
namespace
{
class ConnectionFactory : public Poco::Net::TCPServerConnectionFactory
{
public:
    ConnectionFactory(const std::shared_ptr<Scheduler>& schedulerValue,
                      const Poco::AutoPtr<Poco::Util::AbstractConfiguration>& configValue,
                      const std::shared_ptr<OpenConnections>& openValue)
        : scheduler(schedulerValue), config(configValue), open(openValue)
    {
    }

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
      config(configValue), openConnections(std::make_shared<OpenConnections>())
{
}

NetworkServer::~NetworkServer()
{
    try
    {
        stop();
        if (scheduler)
            scheduler->stop();
        // Long-polls answer "Scheduler is stopping" and end; a peer that sends
        // nothing is cut off after the drain time.
        if (!openConnections->waitUntilNone(Texts::SHUTDOWN_DRAIN_MILLISECONDS))
        {
            openConnections->shutdownAll();
            openConnections->waitUntilNone(Texts::SHUTDOWN_DRAIN_MILLISECONDS);
        }
        tcpServer.reset();
        if (threadPool)
            threadPool->joinAll();
    }
    catch (...)
    {
    }
}

void NetworkServer::start()
{
    SCHED_INFO(Texts::BINDING_SERVER_SOCKET, address, static_cast<unsigned>(port));
    Poco::Net::SocketAddress socketAddress(Poco::Net::AddressFamily::IPv4, address,
                                           static_cast<Poco::UInt16>(port));
    Poco::Net::ServerSocket serverSocket;
    serverSocket.bind(socketAddress, true);
    serverSocket.listen(Texts::LISTEN_BACKLOG);
    port = serverSocket.address().port();

    Poco::Net::TCPServerParams::Ptr params = new Poco::Net::TCPServerParams;
    params->setMaxThreads(maxThreads);
    params->setMaxQueued(maxQueued);
    params->setThreadIdleTime(Poco::Timespan(threadIdleTimeSeconds, 0));
    params->setThreadPriority(threadPriority);
    threadPool = std::make_unique<Poco::ThreadPool>(1, maxThreads, threadIdleTimeSeconds);
    tcpServer = std::make_unique<Poco::Net::TCPServer>(
        new ConnectionFactory(scheduler, config, openConnections), *threadPool, serverSocket, params);
    tcpServer->start();
}

void NetworkServer::stop()
{
    if (tcpServer)
        tcpServer->stop();
}
} // namespace Quarn::Scheduler

#include "agent/NetworkServer.h"

#include "agent/AgentLog.h"
#include "agent/AgentTexts.h"
#include "agent/NetworkServerConnection.h"

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/TCPServerConnectionFactory.h>
#include <Poco/Net/TCPServerParams.h>
#include <Poco/NumberParser.h>

#include <atomic>

namespace Quarn::Agent
{
namespace
{
class ConnectionFactory : public Poco::Net::TCPServerConnectionFactory
{
public:
    ConnectionFactory(Builder& builderValue,
                      const Poco::AutoPtr<Poco::Util::AbstractConfiguration>& configValue,
                      const std::shared_ptr<Utils::OpenConnections>& openValue)
        : builder(builderValue), config(configValue), open(openValue)
    {
    }

    Poco::Net::TCPServerConnection* createConnection(const Poco::Net::StreamSocket& socket) override
    {
        return new NetworkServerConnection(socket, builder, config, open, ++lastConnectionId);
    }

private:
    Builder& builder;
    Poco::AutoPtr<Poco::Util::AbstractConfiguration> config;
    std::shared_ptr<Utils::OpenConnections> open;
    std::atomic<Poco::UInt64> lastConnectionId{0};
};
} // namespace

NetworkServer::NetworkServer(const std::string& addressValue, Poco::UInt32 portValue, int maxThreadsValue,
                             int maxQueuedValue, int threadIdleTimeSecondsValue,
                             Poco::Thread::Priority priority, Builder& builderValue,
                             const Poco::AutoPtr<Poco::Util::AbstractConfiguration>& configValue)
    : address(addressValue), port(portValue), maxThreads(maxThreadsValue), maxQueued(maxQueuedValue),
      threadIdleTimeSeconds(threadIdleTimeSecondsValue), threadPriority(priority), builder(builderValue),
      config(configValue), openConnections(std::make_shared<Utils::OpenConnections>())
{
}

NetworkServer::~NetworkServer()
{
    try
    {
        stop();
        endOpenConnections();
        tcpServer.reset();
        if (threadPool)
            threadPool->joinAll();
        builder.stop();
    }
    catch (...)
    {
    }
}

void NetworkServer::endOpenConnections()
{
    // A connection that waits for a result is answered with a failing one once
    // its jobs are cancelled; one that waits for its peer ends when its socket
    // is shut down. Either way it cancels its own jobs as it ends.
    // A connection accepted just before the stop may register after the first
    // round; the second one ends it.
    for (int round = 0; round < 2; ++round)
    {
        for (const std::string& key : openConnections->keys())
            builder.cancelBuildJobsForConnection(Poco::NumberParser::parseUnsigned64(key));
        openConnections->shutdownAll();
        if (openConnections->waitUntilNone(Texts::SHUTDOWN_DRAIN_MILLISECONDS))
            return;
    }
}

void NetworkServer::start()
{
    AGENT_INFO(Texts::BINDING_SERVER_SOCKET, address, static_cast<unsigned>(port));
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
        new ConnectionFactory(builder, config, openConnections), *threadPool, serverSocket, params);
    tcpServer->start();
}

void NetworkServer::stop()
{
    if (tcpServer)
        tcpServer->stop();
}
} // namespace Quarn::Agent

#include "agent/NetworkServer.h"

#include "agent/AgentTexts.h"
#include "agent/NetworkServerConnection.h"
#include "utils/Logging.h"

#include "utils/ProgramTexts.h"
#include "utils/Socket.h"

#include <Poco/Net/TCPServerConnectionFactory.h>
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
      config(configValue)
{
}

NetworkServer::~NetworkServer()
{
    try
    {
        stop();
        endOpenConnections();
        server.join();
        builder.stop();
    }
    catch (...)
    {
    }
}

void NetworkServer::endOpenConnections()
{
    // A connection that waits for a result is answered with a result that gives
    // the job back ("agent_stopping") once its jobs are cancelled; one that waits for its peer ends when its
    // socket is shut down. Either way it cancels its own jobs as it ends. A connection accepted just before
    // the stop may register after the first round; the second one ends it. Stopping first: a job cancelled
    // now is answered as given back, not as cancelled, so that its receiver has it built elsewhere.
    builder.stop();
    const std::shared_ptr<Utils::OpenConnections>& open = server.connections();
    for (int round = 0; round < 2; ++round)
    {
        for (const std::string& key : open->keys())
            builder.cancelBuildJobsForConnection(Poco::NumberParser::parseUnsigned64(key));
        open->shutdownAll();
        if (open->waitUntilNone(Utils::ProgramTexts::kShutdownDrainMilliseconds))
            return;
    }
}

void NetworkServer::start()
{
    Utils::ServerLimits limits{maxThreads, maxQueued, threadIdleTimeSeconds, threadPriority};
    limits.handshakeTimeout = Utils::handshakeTimeout(*config);
    port = server.start(address, static_cast<Poco::UInt16>(port), limits,
                        new ConnectionFactory(builder, config, server.connections()));
}

void NetworkServer::stop()
{
    server.stop();
}
} // namespace Quarn::Agent

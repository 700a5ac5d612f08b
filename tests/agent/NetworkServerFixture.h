#pragma once

// The agent's network server on 127.0.0.1 over a Builder of a private tree (see
// BuilderFixture), with the status client the hook's ClusterInfo reads, and
// scripted hook clients speaking the library's messages over real TCP.

#include "BuilderFixture.h"

#include "agent/NetworkServer.h"
#include "agent/SchedulerClientStatus.h"
#include "support/ProtocolClient.h"

#include <memory>

namespace Quarn::AgentTesting
{
inline const std::string kSecret = "network-server-test-secret";

class NetworkServerFixture : public BuilderFixture
{
protected:
    NetworkServerFixture()
    {
        config->setString("cluster_secret_key", kSecret);
        status = std::make_unique<Agent::SchedulerClientStatus>(*config);
    }
    ~NetworkServerFixture() override
    {
        server.reset();
        builder.reset();
        status.reset();
    }

    void startServer(const std::string& address = "127.0.0.1")
    {
        start();
        Poco::AutoPtr<Poco::Util::AbstractConfiguration> configuration(config.get(), true);
        server = std::make_unique<Agent::NetworkServer>(address, 0, 16, 16, 60, Poco::Thread::PRIO_NORMAL,
                                                        *builder, configuration);
        server->start();
    }

    // A client connected to the server; with a component, handshaken as it.
    std::unique_ptr<TestSupport::ProtocolClient> client(const std::string& component = "")
    {
        auto result = std::make_unique<TestSupport::ProtocolClient>(server->getPort());
        EXPECT_TRUE(result->connect());
        if (!component.empty())
        {
            EXPECT_EQ(result->handshake(kSecret, component), 0);
        }
        return result;
    }

    std::unique_ptr<Agent::SchedulerClientStatus> status;
    std::unique_ptr<Agent::NetworkServer> server;
};
} // namespace Quarn::AgentTesting

#pragma once

// The agent's application: a service on the shared service frame. This part
// holds the identifier that the agent's classes read through `instance` (with
// the frame's names, install paths and version), and starts and stops the
// agent's parts.

#include "utils/Build/AgentIdentifier.h"
#include "utils/ServiceApplication.h"

#include <memory>

namespace Quarn::Utils
{
class Cache;
}

namespace Quarn::Agent
{
class Builder;
class NetworkServer;
class SchedulerClientScheduledJobs;
class SchedulerClientStatus;

class QuarnApplication : public Utils::ServiceApplication
{
public:
    // Sets the names, builds the install paths and an empty identifier, makes
    // itself the instance and initialises POCO's network layer.
    QuarnApplication();
    ~QuarnApplication() override;
    QuarnApplication(const QuarnApplication&) = delete;
    QuarnApplication& operator=(const QuarnApplication&) = delete;

    // The application; a fatal null-pointer check ("_pInstance") when none exists.
    static QuarnApplication& instance();

    // This agent: filled once at start-up, before the scheduler clients start,
    // and read-only afterwards.
    Utils::AgentIdentifier& getAgentIdentifier() { return agentIdentifier; }

protected:
    void startServices() override;
    void stopServices() override;
    void cleanUpAfterFailure() override;

private:
    // The uuid of the dynamic layer, generated and saved there when missing.
    void initAgentUuid();
    // Both scheduler clients, started with the scheduler's address (default the
    // listen address) and its checked port.
    void startSchedulerClients(const std::string& listenAddress, unsigned port);
    // Destroys the assignment client and stops the status client, whose cached
    // information stays readable until the network server is gone.
    void stopSchedulerClients();

    std::unique_ptr<Utils::Cache> cache;
    std::unique_ptr<SchedulerClientStatus> schedulerClientStatus;
    std::unique_ptr<SchedulerClientScheduledJobs> schedulerClientScheduledJobs;
    std::unique_ptr<Builder> builder;
    std::unique_ptr<NetworkServer> networkServer;
    Utils::AgentIdentifier agentIdentifier;
};
} // namespace Quarn::Agent

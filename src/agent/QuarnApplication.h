#pragma once

// The agent's application: a console service on POCO's server-application
// frame. This part holds the names, install paths, version and identifier that
// the agent's classes read through `instance`; the program's start-up, wait and
// stop live in `main`.

#include "utils/Build/AgentIdentifier.h"
#include "utils/InstallPaths.h"
#include "utils/ProgramHelp.h"
#include "utils/Version.h"

#include <Poco/AutoPtr.h>
#include <Poco/Util/ServerApplication.h>
#include <Poco/Util/XMLConfiguration.h>

#include <memory>
#include <string>
#include <vector>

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

class QuarnApplication : public Poco::Util::ServerApplication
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

    std::string getComponentName() const { return componentName; }
    std::string getDisplayName() const { return displayName; }
    std::string getProductName() const { return productName; }
    // This agent: filled once at start-up, before the scheduler clients start,
    // and read-only afterwards.
    Utils::AgentIdentifier& getAgentIdentifier() { return agentIdentifier; }
    Utils::InstallPaths& getInstallPaths() { return installPaths; }
    Utils::Version getVersion() const { return version; }
    const std::string& getConfigurationDirectory() const { return configurationDirectory; }

protected:
    void initialize(Poco::Util::Application& self) override;
    void defineOptions(Poco::Util::OptionSet& options) override;
    // Start-up, the wait for a termination signal, the stop; 0, or 70 when the
    // start-up failed.
    int main(const std::vector<std::string>& arguments) override;

private:
    void loadConfiguration();
    void setupLogging();
    // The uuid of the dynamic layer, generated and saved there when missing.
    void initAgentUuid();
    void startServices();
    void stopServices();
    // Both scheduler clients, started with the scheduler's address (default the
    // listen address) and its checked port.
    void startSchedulerClients(const std::string& listenAddress, unsigned port);
    // Destroys the assignment client and stops the status client, whose cached
    // information stays readable until the network server is gone.
    void stopSchedulerClients();

    std::string configurationDirectory;
    Poco::AutoPtr<Poco::Util::XMLConfiguration> dynamicConfiguration;
    std::string dynamicConfigurationPath;
    std::unique_ptr<Utils::Cache> cache;
    std::unique_ptr<SchedulerClientStatus> schedulerClientStatus;
    std::unique_ptr<SchedulerClientScheduledJobs> schedulerClientScheduledJobs;
    std::unique_ptr<Builder> builder;
    std::unique_ptr<NetworkServer> networkServer;
    std::string displayName;
    std::string componentName;
    std::string productName;
    Utils::InstallPaths installPaths;
    Utils::Version version;
    Utils::ProgramHelp help;
    Utils::AgentIdentifier agentIdentifier;
};
} // namespace Quarn::Agent

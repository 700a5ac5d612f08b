#pragma once

// The scheduler's process: loads the layered configuration, sets up logging,
// creates the Scheduler and the TCP server, waits for a termination signal and
// shuts everything down in order.

#include "scheduler/NetworkServer.h"
#include "scheduler/Scheduler.h"
#include "utils/Build/SchedulerIdentifier.h"
#include "utils/Cache.h"
#include "utils/InstallPaths.h"
#include "utils/ProgramHelp.h"
#include "utils/Version.h"

#include <Poco/Util/ServerApplication.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace Quarn::Scheduler
{
class QuarnApplication : public Poco::Util::ServerApplication
{
public:
    QuarnApplication();
    ~QuarnApplication() override;

    static QuarnApplication& instance();

    std::string getAppName() const { return appName; }
    std::string getProductName() const { return productName; }
    std::string getConfigDirectory() const { return configDirectory; }
    Utils::InstallPaths& getInstallPaths() { return installPaths; }
    Utils::Build::SchedulerIdentifier getSchedulerIdentifier() const { return schedulerIdentifier; }
    Utils::Version getVersion() const { return version; }
    bool isStopping() const { return stopping.load(); }

protected:
    void initialize(Poco::Util::Application& self) override;
    void defineOptions(Poco::Util::OptionSet& options) override;
    int main(const std::vector<std::string>& arguments) override;

private:
    void loadConfiguration();
    void setupLogging();
    void startServices();
    void stopServices();
    void shutdown();

    std::string displayName;
    std::string appName;
    std::string productName;
    std::string configDirectory;
    Utils::InstallPaths installPaths;
    Utils::Version version;
    Utils::ProgramHelp help;
    std::atomic<bool> stopping{false};
    Utils::Build::SchedulerIdentifier schedulerIdentifier;
    std::unique_ptr<Utils::Cache> cache;
    std::shared_ptr<Scheduler> scheduler;
    std::unique_ptr<NetworkServer> networkServer;
};
} // namespace Quarn::Scheduler

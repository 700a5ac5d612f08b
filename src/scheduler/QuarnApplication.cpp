#include "scheduler/QuarnApplication.h"

#include "scheduler/SchedulerDefaultConfig.h"
#include "scheduler/SchedulerTexts.h"
#include "utils/Config.h"
#include "utils/ConfigKeys.h"
#include "utils/ConnectionServer.h"
#include "utils/FoundationTexts.h"
#include "utils/Logging.h"
#include "utils/ProgramConfig.h"
#include "utils/ProgramLogging.h"
#include "utils/ProgramTexts.h"
#include "utils/ProgramVersion.h"
#include "utils/ServiceEndpoint.h"
#include "utils/ServiceRun.h"

#include <Poco/Bugcheck.h>
#include <Poco/Net/DNS.h>
#include <Poco/Net/Net.h>
#include <Poco/Util/OptionSet.h>

#include <exception>

namespace Quarn::Scheduler
{
namespace
{
QuarnApplication* currentInstance = nullptr;
}

QuarnApplication::QuarnApplication()
    : displayName(Texts::DISPLAY_NAME), appName(Texts::APP_NAME),
      productName(Utils::ProgramTexts::kProductName), version(Utils::programVersion()),
      help(*this, std::string())
{
    Poco::Net::initializeNetwork();
    currentInstance = this;
}

QuarnApplication::~QuarnApplication()
{
    networkServer.reset();
    scheduler.reset();
    Scheduler::setInstance(nullptr);
    Utils::shutdownLogging(Poco::Message::PRIO_DEBUG);
    currentInstance = nullptr;
}

QuarnApplication& QuarnApplication::instance()
{
    if (!currentInstance)
        Poco::Bugcheck::nullPointer("_pInstance", __FILE__, __LINE__);
    return *currentInstance;
}

void QuarnApplication::initialize(Poco::Util::Application& self)
{
    loadConfiguration();
    Poco::Util::ServerApplication::initialize(self);
}

void QuarnApplication::defineOptions(Poco::Util::OptionSet& options)
{
    Poco::Util::ServerApplication::defineOptions(options);
    help.defineOption(options);
}

void QuarnApplication::loadConfiguration()
{
    Utils::ProgramConfig files(config(), appName, defaultSchedulerConfigText(), false);
    files.load(Utils::ProgramConfig::executableDirectory(config()), installPaths);
    configDirectory = files.getConfigDirectory();
}

void QuarnApplication::setupLogging()
{
    if (Utils::setupProgramLogging(config(), Utils::programLogFilePath(installPaths, appName, false)))
        QUARN_LOG_INFO(Utils::ProgramTexts::kLoadingConfigurationFiles, configDirectory);
}

void QuarnApplication::startServices()
{
    Utils::logStartupLine(Poco::Message::PRIO_INFORMATION, displayName,
                          Utils::ProgramTexts::kBuiltOnScheduler);
    Utils::raiseProcessPriorityWhenConfigured(config());
    const Utils::ServiceEndpoint endpoint = Utils::resolveEndpoint(config(), Utils::kSchedulerListenKeys);
    const Utils::ServerLimits limits = Utils::serverLimitsFromConfig(config());

    // The scheduler and its identifier exist before the first connection is accepted.
    const Utils::ServiceEndpoint published = Utils::publishedEndpoint(config(), endpoint);
    schedulerIdentifier =
        Utils::Build::SchedulerIdentifier(Poco::Net::DNS::hostName(), published.address, published.port);
    cache = std::make_unique<Utils::Cache>();
    scheduler = std::make_shared<Scheduler>(config(), *cache, installPaths.getInstallDataCachePath(),
                                            schedulerIdentifier);
    Scheduler::setInstance(scheduler);
    scheduler->start();

    Poco::AutoPtr<Poco::Util::AbstractConfiguration> configuration(&config(), true);
    networkServer = std::make_unique<NetworkServer>(endpoint.address, endpoint.port, limits.maxThreads,
                                                    limits.maxQueued, limits.threadIdleTimeSeconds,
                                                    limits.threadPriority, scheduler, configuration);
    networkServer->start();
    QUARN_LOG_INFO(Utils::ProgramTexts::kListeningOnPort, static_cast<unsigned>(networkServer->getPort()));
}

void QuarnApplication::stopServices()
{
    if (networkServer)
        networkServer->stop();
    stopping.store(true);
    // Stops the scheduler, which ends the long-polls and empties its maps.
    networkServer.reset();
    QUARN_LOG_INFO(Texts::STOPPING_SCHEDULER);
    QUARN_LOG_INFO(Utils::ProgramTexts::kCleaningUp);
    Scheduler::setInstance(nullptr);
    scheduler.reset();
}

void QuarnApplication::shutdown()
{
    Utils::shutdownLogging(Poco::Message::PRIO_INFORMATION);
    uninitialize();
}

int QuarnApplication::main(const std::vector<std::string>&)
{
    if (help.isRequested())
        return Utils::ProgramTexts::kExitOk;
    return Utils::runService(
        [this]
        {
            setupLogging();
            startServices();
        },
        [this]
        {
            stopServices();
            shutdown();
        },
        [this]
        {
            networkServer.reset();
            scheduler.reset();
        });
}
} // namespace Quarn::Scheduler

/*
 * Runs the scheduler service. startServices resolves the listen endpoint and server limits, then
 * builds the identifier from the host name and the published endpoint. It creates the cache and
 * the Scheduler, publishes and starts the Scheduler, then starts the TCP server and logs its bound
 * port. stopServices, cleanUpAfterFailure and the destructor release the server before the
 * scheduler; the destructor and stopServices also clear the global instance.
 */
#include "scheduler/QuarnApplication.h"

#include "scheduler/SchedulerTexts.h"
#include "utils/Config.h"
#include "utils/ConfigKeys.h"
#include "utils/ConnectionServer.h"
#include "utils/DefaultConfigTexts.h"
#include "utils/FoundationTexts.h"
#include "utils/Logging.h"
#include "utils/ProgramLogging.h"
#include "utils/ProgramTexts.h"
#include "utils/ServiceEndpoint.h"

#include <Poco/Bugcheck.h>
#include <Poco/Net/DNS.h>

#include <exception>

namespace Quarn::Scheduler
{
namespace
{
// Set by the constructor and cleared by the destructor; instance() reads it.
QuarnApplication* currentInstance = nullptr;
}

QuarnApplication::QuarnApplication()
    : ServiceApplication({Texts::DISPLAY_NAME, Texts::APP_NAME, std::string(),
                          Utils::ProgramTexts::kBuiltOnScheduler, Utils::defaultSchedulerConfigText(), false})
{
    currentInstance = this;
}

QuarnApplication::~QuarnApplication()
{
    // The server goes first: its destructor stops the scheduler and drains connections that still
    // use it.
    networkServer.reset();
    scheduler.reset();
    Scheduler::setInstance(nullptr);
    Utils::shutdownLogging(Poco::Message::PRIO_DEBUG);
    currentInstance = nullptr;
}

QuarnApplication& QuarnApplication::instance()
{
    // A null instance raises a Poco bugcheck instead of dereferencing null.
    if (!currentInstance)
        Poco::Bugcheck::nullPointer("_pInstance", __FILE__, __LINE__);
    return *currentInstance;
}

void QuarnApplication::startServices()
{
    const Utils::ServiceEndpoint endpoint = Utils::resolveEndpoint(config(), Utils::kSchedulerListenKeys);
    const Utils::ServerLimits limits = Utils::serverLimitsFromConfig(config());

    // The scheduler and its identifier exist before the first connection is accepted.
    const Utils::ServiceEndpoint published = Utils::publishedEndpoint(config(), endpoint);
    schedulerIdentifier =
        Utils::Build::SchedulerIdentifier(Poco::Net::DNS::hostName(), published.address, published.port);
    cache = std::make_unique<Utils::Cache>();
    scheduler = std::make_shared<Scheduler>(config(), *cache, getInstallPaths().getInstallDataCachePath(),
                                            schedulerIdentifier);
    // Published and started before the server exists, so the first accepted connection finds a
    // running scheduler.
    Scheduler::setInstance(scheduler);
    scheduler->start();

    // The true adds a reference, so the server's references never release the application's own
    // configuration.
    Poco::AutoPtr<Poco::Util::AbstractConfiguration> configuration(&config(), true);
    networkServer = std::make_unique<NetworkServer>(endpoint.address, endpoint.port, limits.maxThreads,
                                                    limits.maxQueued, limits.threadIdleTimeSeconds,
                                                    limits.threadPriority, scheduler, configuration);
    networkServer->start();
    // getPort is read after start, so the logged port is the bound one.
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
    // The global instance is cleared before this pointer lets go of the scheduler.
    Scheduler::setInstance(nullptr);
    scheduler.reset();
}

void QuarnApplication::cleanUpAfterFailure()
{
    networkServer.reset();
    scheduler.reset();
}
} // namespace Quarn::Scheduler

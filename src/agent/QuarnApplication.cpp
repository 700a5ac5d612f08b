/*
 * Runs the agent as a service application and holds the one instance that instance() returns.
 * startServices() builds, in order: the agent uuid, the cache, the agent identifier, the scheduler
 * status client, the Builder, and the network server, which serves with that Builder. It then
 * starts the scheduler clients. stopServices(), the destructor and cleanUpAfterFailure() each tear
 * these down with the network server before the Builder it uses.
 */
#include "agent/QuarnApplication.h"

#include "agent/AgentTexts.h"
#include "agent/Builder.h"
#include "agent/NetworkServer.h"
#include "agent/SchedulerClientScheduledJobs.h"
#include "agent/SchedulerClientStatus.h"
#include "utils/Cache.h"
#include "utils/CacheConstants.h"
#include "utils/Config.h"
#include "utils/ConfigKeys.h"
#include "utils/ConfigSave.h"
#include "utils/ConnectionServer.h"
#include "utils/DefaultConfigTexts.h"
#include "utils/FoundationTexts.h"
#include "utils/Logging.h"
#include "utils/ProgramLogging.h"
#include "utils/ProgramTexts.h"
#include "utils/ServiceEndpoint.h"

#include <Poco/Bugcheck.h>
#include <Poco/Net/DNS.h>
#include <Poco/UUIDGenerator.h>

#include <atomic>
#include <exception>

namespace Quarn::Agent
{
namespace
{
// Set by the constructor and cleared by the destructor; instance() reads it.
std::atomic<QuarnApplication*> applicationInstance{nullptr};
} // namespace

QuarnApplication::QuarnApplication()
    : ServiceApplication({Texts::DISPLAY_NAME, Texts::COMPONENT_NAME, Texts::DISPLAY_NAME,
                          Utils::ProgramTexts::kBuiltOnAgent, Utils::defaultAgentConfigText(), true})
{
    applicationInstance = this;
}

QuarnApplication::~QuarnApplication()
{
    // The network server is reset before the builder, since it was built with a reference to
    // *builder.
    stopSchedulerClients();
    networkServer.reset();
    builder.reset();
    schedulerClientStatus.reset();
    cache.reset();
    QuarnApplication* expected = this;
    // Cleared only while it still points at this application.
    applicationInstance.compare_exchange_strong(expected, nullptr);
}

QuarnApplication& QuarnApplication::instance()
{
    QuarnApplication* application = applicationInstance;
    // A null instance ends in Poco's null-pointer bugcheck instead of a null reference.
    if (application == nullptr)
        Poco::Bugcheck::nullPointer("_pInstance", "QuarnApplication", __LINE__);
    return *application;
}

void QuarnApplication::initAgentUuid()
{
    Poco::AutoPtr<Poco::Util::XMLConfiguration> dynamicLayer = getDynamicConfiguration();
    std::string uuid = dynamicLayer->getString(Utils::ConfigKeys::kAgentUuid, "");
    // A uuid is made and saved only when the dynamic configuration has none, so later starts keep
    // the same one.
    if (uuid.empty())
    {
        uuid = Poco::UUIDGenerator::defaultGenerator().createRandom().toString();
        QUARN_LOG_DEBUG(Texts::GENERATED_UUID, uuid);
        dynamicLayer->setString(Utils::ConfigKeys::kAgentUuid, uuid);
        Utils::saveConfiguration(*dynamicLayer, getDynamicConfigurationPath());
    }
    QUARN_LOG_INFO(Texts::AGENT_UUID, uuid);
}

void QuarnApplication::startServices()
{
    const Utils::ServiceEndpoint endpoint = Utils::resolveEndpoint(config(), Utils::kAgentListenKeys);
    // Checked before anything starts, as the listen port is.
    const unsigned schedulerPort = Utils::configuredPort(config(), Utils::ConfigKeys::kSchedulerIpPort,
                                                         Utils::ConfigKeys::kDefaultSchedulerPort);
    initAgentUuid();

    // The cache is made before the Builder; it gets the Builder's temporary work path once the
    // Builder exists.
    cache = std::make_unique<Utils::Cache>();
    cache->setAgentUuid(Utils::getConfigString(config(), Utils::ConfigKeys::kAgentUuid));
    cache->initialize(Utils::getConfigBool(config(), Utils::ConfigKeys::kCacheEnabled, true),
                      getInstallPaths().getInstallDataCachePath(), getComponentName(),
                      Utils::getConfigUInt(config(), Utils::ConfigKeys::kCacheMaxFilesDiskSpaceMb,
                                           Utils::ConfigKeys::kDefaultCacheMaxFilesDiskSpaceMb),
                      Utils::getConfigBool(config(), Utils::ConfigKeys::kCachePurgeAllForAgentFast, false),
                      Utils::getConfigUInt(config(), Utils::ConfigKeys::kCachePurgeBatchSize,
                                           Utils::ConfigKeys::kDefaultCachePurgeBatchSize));
    cache->setTestDataLimits(Utils::getConfigUInt(config(), Utils::CacheText::kTestDataMaxEntriesKey,
                                                  Utils::CacheText::kTestDataMaxEntriesDefault),
                             Utils::getConfigUInt(config(), Utils::CacheText::kTestDataMaxFileSizeKey,
                                                  Utils::CacheText::kTestDataMaxFileSizeDefault));

    // This agent as others see it: complete before the first connection is served.
    const Utils::ServiceEndpoint published = Utils::publishedEndpoint(config(), endpoint);
    agentIdentifier = Utils::AgentIdentifier(Poco::Net::DNS::hostName(), published.address, published.port,
                                             Utils::getConfigString(config(), Utils::ConfigKeys::kAgentUuid));

    schedulerClientStatus = std::make_unique<SchedulerClientStatus>(config());
    // Made before the network server, which takes *builder.
    builder = std::make_unique<Builder>(config(), BuilderContext::fromApplication());
    cache->setWorkTempDirectoryPath(builder->getTemporaryWorkPath());

    const Utils::ServerLimits limits = Utils::serverLimitsFromConfig(config());
    Poco::AutoPtr<Poco::Util::AbstractConfiguration> configuration(&config(), true);
    networkServer = std::make_unique<NetworkServer>(endpoint.address, endpoint.port, limits.maxThreads,
                                                    limits.maxQueued, limits.threadIdleTimeSeconds,
                                                    limits.threadPriority, *builder, configuration);
    networkServer->start();
    // Logs the port the server reports, not the configured value.
    QUARN_LOG_INFO(Utils::ProgramTexts::kListeningOnPort, static_cast<unsigned>(networkServer->getPort()));
    // The scheduler clients start last, after the server is listening.
    startSchedulerClients(endpoint.address, schedulerPort);
}

void QuarnApplication::startSchedulerClients(const std::string& listenAddress, unsigned port)
{
    // With no scheduler address configured, the agent's own listen address is used.
    const std::string address =
        Utils::getConfigString(config(), Utils::ConfigKeys::kSchedulerIpAddress, listenAddress);
    schedulerClientStatus->start(address, static_cast<Poco::UInt16>(port));
    schedulerClientScheduledJobs = std::make_unique<SchedulerClientScheduledJobs>(config());
    schedulerClientScheduledJobs->start(address, static_cast<Poco::UInt16>(port));
}

void QuarnApplication::stopSchedulerClients()
{
    schedulerClientScheduledJobs.reset();
    // The status client is only stopped here; stopServices() and the destructor destroy it
    // afterwards.
    if (schedulerClientStatus)
        schedulerClientStatus->stop();
}

void QuarnApplication::stopServices()
{
    // The server stops first, then the scheduler clients; only afterwards are the objects
    // destroyed. The cache is left for the destructor to reset.
    networkServer->stop();
    stopSchedulerClients();
    // Ends the open connections and stops the Builder; then its threads and
    // compilers end.
    networkServer.reset();
    builder.reset();
    schedulerClientStatus.reset();
    QUARN_LOG_INFO(Texts::STOPPING_AGENT);
    QUARN_LOG_INFO(Utils::ProgramTexts::kCleaningUp);
}

void QuarnApplication::cleanUpAfterFailure()
{
    // Start may have failed partway: resetting a null pointer does nothing, and
    // stopSchedulerClients() checks the status client for null.
    stopSchedulerClients();
    networkServer.reset();
    builder.reset();
    Utils::shutdownLogging(Poco::Message::PRIO_DEBUG);
}
} // namespace Quarn::Agent

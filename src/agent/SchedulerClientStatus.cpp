#include "agent/SchedulerClientStatus.h"

#include "agent/AgentTexts.h"
#include "utils/Config.h"
#include "utils/ConfigKeys.h"

#include <Poco/Bugcheck.h>
#include <Poco/Util/Application.h>

namespace Quarn::Agent
{
namespace
{
SchedulerClientStatus* clientInstance = nullptr;
Poco::FastMutex instanceMutex;
} // namespace

SchedulerClientStatus& SchedulerClientStatus::instance()
{
    Poco::FastMutex::ScopedLock lock(instanceMutex);
    if (clientInstance == nullptr)
        new SchedulerClientStatus(Poco::Util::Application::instance().config());
    if (clientInstance == nullptr)
        Poco::Bugcheck::nullPointer("_pInstance", "SchedulerClientStatus", __LINE__);
    return *clientInstance;
}

SchedulerClientStatus::SchedulerClientStatus(const Poco::Util::AbstractConfiguration& config)
{
    schedulerInfo.setCachingEnabled(Utils::getConfigBool(config, Utils::ConfigKeys::kCacheEnabled, true));
    clientInstance = this;
}

SchedulerClientStatus::~SchedulerClientStatus()
{
    if (clientInstance == this)
        clientInstance = nullptr;
}

Utils::Build::SchedulerInfo SchedulerClientStatus::getSchedulerInfo() const
{
    Poco::FastMutex::ScopedLock lock(schedulerInfoMutex);
    return schedulerInfo;
}

bool SchedulerClientStatus::isRegistered() const
{
    return registered.load();
}
} // namespace Quarn::Agent

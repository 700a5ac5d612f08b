#include "agent/QuarnApplication.h"

#include "agent/AgentTexts.h"
#include "utils/ProgramTexts.h"
#include "utils/ProgramVersion.h"

#include <Poco/Bugcheck.h>
#include <Poco/Net/Net.h>

#include <atomic>

namespace Quarn::Agent
{
namespace
{
std::atomic<QuarnApplication*> applicationInstance{nullptr};
} // namespace

QuarnApplication::QuarnApplication()
    : displayName(Texts::DISPLAY_NAME), componentName(Texts::COMPONENT_NAME),
      productName(Utils::ProgramTexts::kProductName), version(Utils::programVersion())
{
    applicationInstance = this;
    Poco::Net::initializeNetwork();
}

QuarnApplication::~QuarnApplication()
{
    QuarnApplication* expected = this;
    applicationInstance.compare_exchange_strong(expected, nullptr);
}

QuarnApplication& QuarnApplication::instance()
{
    QuarnApplication* application = applicationInstance;
    if (application == nullptr)
        Poco::Bugcheck::nullPointer("_pInstance", "QuarnApplication", __LINE__);
    return *application;
}
} // namespace Quarn::Agent

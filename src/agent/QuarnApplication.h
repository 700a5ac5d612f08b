#pragma once

// The agent's application: a console service on POCO's server-application
// frame. This part holds the names, install paths, version and identifier that
// the agent's classes read through `instance`; the program's start-up, wait and
// stop live in `main`.

#include "utils/Build/AgentIdentifier.h"
#include "utils/InstallPaths.h"
#include "utils/Version.h"

#include <Poco/Util/ServerApplication.h>

#include <string>

namespace Quarn::Agent
{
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

private:
    std::string displayName;
    std::string componentName;
    std::string productName;
    Utils::InstallPaths installPaths;
    Utils::Version version;
    Utils::AgentIdentifier agentIdentifier;
};
} // namespace Quarn::Agent

#pragma once

// The frame that the services (the scheduler and the agent) share: a console
// program on POCO's server-application frame. It loads the layered
// configuration before the options are handled and defines "--help". Its main
// returns 0 at once after "--help"; otherwise it sets up logging ("Loading
// configuration files from ..."), logs the start-up line, raises the process
// priority when configured and starts the service, waits for a termination
// signal, stops the service and shuts logging down (see runService): 0 after a
// stop, 70 when the start or the stop threw.

#include "utils/InstallPaths.h"
#include "utils/ProgramHelp.h"
#include "utils/Version.h"

#include <Poco/AutoPtr.h>
#include <Poco/Util/ServerApplication.h>
#include <Poco/Util/XMLConfiguration.h>

#include <string>
#include <vector>

namespace Quarn::Utils
{
// What tells one service from the other.
struct ServiceNames
{
    // The start-up line's name ("Quarn Agent").
    std::string displayName;
    // The name of the configuration and log files ("quarn-agent").
    std::string componentName;
    // Printed by "--help" under the usage line; nothing when empty.
    std::string helpHeader;
    // The start-up line's build date.
    const char* builtOn = "";
    // Written as the program's configuration file when it is missing.
    std::string defaultConfigText;
    // Whether the program has a writeable dynamic configuration layer.
    bool withDynamicLayer = false;
};

class ServiceApplication : public Poco::Util::ServerApplication
{
public:
    // Sets the names, builds the install paths and initialises POCO's network layer.
    explicit ServiceApplication(ServiceNames names);
    ServiceApplication(const ServiceApplication&) = delete;
    ServiceApplication& operator=(const ServiceApplication&) = delete;

    std::string getComponentName() const { return names.componentName; }
    std::string getDisplayName() const { return names.displayName; }
    std::string getProductName() const { return productName; }
    InstallPaths& getInstallPaths() { return installPaths; }
    Version getVersion() const { return version; }
    // The directory the configuration was loaded from; empty before.
    const std::string& getConfigurationDirectory() const { return configurationDirectory; }

protected:
    void initialize(Poco::Util::Application& self) override;
    void defineOptions(Poco::Util::OptionSet& options) override;
    int main(const std::vector<std::string>& arguments) override;

    // The service's own start, after the start-up line.
    virtual void startServices() = 0;
    // The service's own stop, after the termination signal; logging is shut
    // down afterwards.
    virtual void stopServices() = 0;
    // After a start or a stop that threw, before main returns 70.
    virtual void cleanUpAfterFailure() = 0;

    // The dynamic layer and its path; null and empty without one.
    Poco::AutoPtr<Poco::Util::XMLConfiguration> getDynamicConfiguration() const
    {
        return dynamicConfiguration;
    }
    const std::string& getDynamicConfigurationPath() const { return dynamicConfigurationPath; }

private:
    void loadConfiguration();
    void setupLogging();
    void start();
    void stop();

    const ServiceNames names;
    std::string productName;
    InstallPaths installPaths;
    Version version;
    ProgramHelp help;
    std::string configurationDirectory;
    Poco::AutoPtr<Poco::Util::XMLConfiguration> dynamicConfiguration;
    std::string dynamicConfigurationPath;
    // Why optional configuration files were left out, logged once logging is set up.
    std::vector<std::string> skippedConfigFiles;
};
} // namespace Quarn::Utils

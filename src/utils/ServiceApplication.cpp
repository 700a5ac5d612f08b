/*
 * Base for the services on POCO's server-application frame. The constructor prepares networking
 * and the help option. initialize loads the layered configuration before the base initialisation,
 * and defineOptions adds help after the base options. main returns early after help; otherwise
 * runService drives start, stop and the clean-up after failure, which call the subclass hooks.
 */
#include "utils/ServiceApplication.h"

#include "utils/Logging.h"
#include "utils/ProgramConfig.h"
#include "utils/ProgramLogging.h"
#include "utils/ProgramTexts.h"
#include "utils/ProgramVersion.h"
#include "utils/ServiceRun.h"

#include <Poco/Net/Net.h>
#include <Poco/Util/OptionSet.h>

namespace Quarn::Utils
{
ServiceApplication::ServiceApplication(ServiceNames serviceNames)
    : names(std::move(serviceNames)), productName(ProgramTexts::kProductName), version(programVersion()),
      help(*this, names.helpHeader)
{
    // Networking is initialised at construction, before any subclass code can open a socket.
    Poco::Net::initializeNetwork();
}

void ServiceApplication::initialize(Poco::Util::Application& self)
{
    // Loading first makes the configuration layers present for the base's initialisation and for
    // the option handling that follows.
    loadConfiguration();
    Poco::Util::ServerApplication::initialize(self);
}

void ServiceApplication::defineOptions(Poco::Util::OptionSet& options)
{
    Poco::Util::ServerApplication::defineOptions(options);
    help.defineOption(options);
}

void ServiceApplication::loadConfiguration()
{
    ProgramConfig files(config(), names.componentName, names.defaultConfigText, names.withDynamicLayer);
    // The configuration is looked up from the executable's directory; the results are copied out
    // because the ProgramConfig is a local object.
    files.load(ProgramConfig::executableDirectory(config()), installPaths);
    configurationDirectory = files.getConfigDirectory();
    dynamicConfiguration = files.getDynamicConfig();
    dynamicConfigurationPath = files.getDynamicConfigPath();
    skippedConfigFiles = files.getSkippedFiles();
}

void ServiceApplication::setupLogging()
{
    // The loading line is written only when logging is enabled; skipped files are reported either
    // way.
    if (setupProgramLogging(config(), programLogFilePath(installPaths, names.componentName, false)))
        QUARN_LOG_INFO(ProgramTexts::kLoadingConfigurationFiles, configurationDirectory);
    logSkippedConfigFiles(skippedConfigFiles);
}

void ServiceApplication::start()
{
    // Logging is set up first, so the start-up line, the priority message and the service's start
    // reach the log file.
    setupLogging();
    logStartupLine(Poco::Message::PRIO_INFORMATION, names.displayName, names.builtOn);
    raiseProcessPriorityWhenConfigured(config());
    startServices();
}

void ServiceApplication::stop()
{
    // Services stop before logging shuts down, so their stop messages are still written.
    stopServices();
    shutdownLogging(Poco::Message::PRIO_INFORMATION);
}

int ServiceApplication::main(const std::vector<std::string>&)
{
    // The help handler has already printed the listing; the service is neither started nor
    // stopped.
    if (help.isRequested())
        return ProgramTexts::kExitOk;
    return runService([this] { start(); }, [this] { stop(); }, [this] { cleanUpAfterFailure(); });
}
} // namespace Quarn::Utils

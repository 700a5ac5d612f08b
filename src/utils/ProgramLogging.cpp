/*
 * Start-up and shutdown logging steps shared by the programs. A caller first sets up logging from
 * the configuration and the environment, and only then logs skipped configuration files, the
 * start-up line and the priority change. shutdownLogging comes last, after the program's own stop
 * messages.
 */
#include "utils/ProgramLogging.h"

#include "platform/ProcessPriority.h"
#include "utils/Config.h"
#include "utils/FoundationTexts.h"
#include "utils/Logging.h"
#include "utils/ProgramTexts.h"
#include "utils/ProgramVersion.h"

#include <Poco/Environment.h>
#include <Poco/Format.h>
#include <Poco/Logger.h>
#include <Poco/Path.h>
#include <Poco/Process.h>

namespace Quarn::Utils
{
std::string programLogFilePath(const InstallPaths& installPaths, const std::string& programName,
                               bool perProcess)
{
    // forDirectory makes the logs path a directory, so setFileName appends the name instead of
    // replacing the last path part.
    Poco::Path path(Poco::Path::forDirectory(installPaths.getInstallDataLogsPath()));
    // For example, "quarn-agent" with perProcess and process id 4242 gives "quarn-agent.4242.log";
    // without perProcess it gives "quarn-agent.log".
    if (perProcess)
        path.setFileName(Poco::format(std::string(ProgramTexts::kProcessLogFileName), programName,
                                      static_cast<unsigned>(Poco::Process::id())));
    else
        path.setFileName(Poco::format(std::string(ProgramTexts::kLogFileName), programName));
    return path.toString();
}

bool setupProgramLogging(const Poco::Util::AbstractConfiguration& config, const std::string& logFilePath,
                         const std::string& defaultLevel)
{
    // Disabled logging leaves every channel as it was and tells the caller not to log the
    // configuration line.
    if (!getConfigBool(config, ConfigKeys::kLoggingEnabled, true))
        return false;
    std::string level = getConfigString(config, ConfigKeys::kLoggingLevel, defaultLevel);
    // The environment variable wins over both the configured level and the default whenever it is
    // set.
    if (Poco::Environment::has(ConfigKeys::kLogLevelVariable))
        level = Poco::Environment::get(ConfigKeys::kLogLevelVariable);
    setupLogging(logFilePath, level);
    return true;
}

void logSkippedConfigFiles(const std::vector<std::string>& reasons)
{
    for (const std::string& reason : reasons)
        QUARN_LOG_WARNING(Texts::CONFIG_FILE_SKIPPED, reason);
}

std::string startupLine(const std::string& name, const char* builtOn)
{
    return Poco::format(std::string(ProgramTexts::kStartLine), name, std::string(kVersionText),
                        std::string(builtOn), Poco::Environment::nodeName(), Poco::Environment::osName(),
                        Poco::Environment::osVersion());
}

void logStartupLine(Poco::Message::Priority priority, const std::string& name, const char* builtOn)
{
    // Checked first, so that the host and operating-system queries and the formatting are skipped
    // when the priority would be filtered out.
    if (Poco::Logger::root().is(priority))
        QUARN_LOG(priority, "%s", startupLine(name, builtOn));
}

void raiseProcessPriorityWhenConfigured(const Poco::Util::AbstractConfiguration& config)
{
    // The default is true, so the priority is raised unless the key is explicitly false.
    if (!config.getBool(ConfigKeys::kElevatePriority, true))
        return;
    QUARN_LOG_DEBUG(ProgramTexts::kRaisingPriority);
    Platform::setProcessPriorityClass(Platform::PriorityClass::High);
}

void shutdownLogging(Poco::Message::Priority priority)
{
    QUARN_LOG(priority, ProgramTexts::kShuttingDown);
    // The empty name is a prefix of every logger's name, so every logger drops its channel.
    Poco::Logger::setChannel("", nullptr);
}
} // namespace Quarn::Utils

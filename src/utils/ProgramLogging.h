#pragma once

// The logging steps every program takes at start-up and shutdown, on top of the
// shared logging set-up (utils/Logging.h).

#include "utils/ConfigKeys.h"
#include "utils/InstallPaths.h"

#include <Poco/Message.h>
#include <Poco/Util/AbstractConfiguration.h>

#include <string>
#include <vector>

namespace Quarn::Utils
{
// The log file of a program in the log directory: "<program>.log", or with
// `perProcess` "<program>.<process id>.log" (programs of which several run at once).
std::string programLogFilePath(const InstallPaths& installPaths, const std::string& programName,
                               bool perProcess);

// When logging.enabled (default true) is false, sets up nothing and returns
// false. Otherwise the level is logging.level (default `defaultLevel`), replaced
// by QUARN_LOG_LEVEL when that variable is set, and every line goes to the
// console and to `logFilePath` (setupLogging); returns true. The getters' and the
// set-up's exceptions pass.
bool setupProgramLogging(const Poco::Util::AbstractConfiguration& config, const std::string& logFilePath,
                         const std::string& defaultLevel = ConfigKeys::kDefaultLoggingLevel);

// Logs, as a warning each, why optional configuration files were left out
// (ProgramConfig::getSkippedFiles).
void logSkippedConfigFiles(const std::vector<std::string>& reasons);

// "<name> starting v<version> (built on <builtOn>) on host : <host> (<os name> <os version>)"
std::string startupLine(const std::string& name, const char* builtOn);
void logStartupLine(Poco::Message::Priority priority, const std::string& name, const char* builtOn);

// When config.elevate_to_high_priority_process (default true) holds, logs
// "Raising process priority to High [recommended]." at debug and raises the
// process to the high priority class (a refusal is logged and ignored).
void raiseProcessPriorityWhenConfigured(const Poco::Util::AbstractConfiguration& config);

// Logs "Shutting down ..." at `priority`, then lets every logger go of its
// channels, which closes the log file. The loggers themselves stay (POCO's
// application frame holds one until the process ends). Safe to call again.
void shutdownLogging(Poco::Message::Priority priority);
} // namespace Quarn::Utils

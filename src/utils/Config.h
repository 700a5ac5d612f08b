#pragma once

// Configuration getters: thin wrappers around POCO's getters that log one error
// line naming the key when a value cannot be read, then let the exception pass.
// A default is returned only when the key is missing.

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Util/AbstractConfiguration.h>

#include <string>

namespace Quarn::Utils
{
bool getConfigBool(const Poco::Util::AbstractConfiguration& config, const std::string& key);
bool getConfigBool(const Poco::Util::AbstractConfiguration& config, const std::string& key,
                   bool defaultValue);
int getConfigInt(const Poco::Util::AbstractConfiguration& config, const std::string& key, int defaultValue);
unsigned int getConfigUInt(const Poco::Util::AbstractConfiguration& config, const std::string& key,
                           unsigned int defaultValue);
std::string getConfigString(const Poco::Util::AbstractConfiguration& config, const std::string& key);
std::string getConfigString(const Poco::Util::AbstractConfiguration& config, const std::string& key,
                            const std::string& defaultValue);

// Logs the error line of a key that could not be read.
void logConfigError(const std::string& key, const Poco::Exception& exception);

// Write the default common text (quarn-common.xml, readable by owner and group
// only, since it holds the cluster secret) or the agent's default text
// (quarn-agent.xml) when the file does not exist yet; an existing file is never
// touched. True when the file was written.
bool writeDefaultCommonConfig(const Poco::File& file);
bool writeDefaultAppConfig(const Poco::File& file);
} // namespace Quarn::Utils

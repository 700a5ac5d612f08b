/*
 * Reads configuration values through POCO's getters and writes the default common and agent
 * configuration texts into files that do not exist yet. Each getter is wrapped by readLogged, so a
 * Poco exception is logged with its key before it is rethrown.
 */
#include "utils/Config.h"

#include "utils/DefaultConfigTexts.h"
#include "utils/File.h"
#include "utils/FoundationTexts.h"
#include "utils/Logging.h"

namespace Quarn::Utils
{
namespace
{
// Returns the reader's value unchanged. On a Poco::Exception it logs one error line for the key
// and rethrows with a bare throw, so callers still catch the original exception type.
template <typename Read> auto readLogged(const std::string& key, Read read) -> decltype(read())
{
    try
    {
        return read();
    }
    catch (const Poco::Exception& e)
    {
        logConfigError(key, e);
        throw;
    }
}
} // namespace

void logConfigError(const std::string& key, const Poco::Exception& exception)
{
    QUARN_LOG_ERROR(Texts::CONFIG_READ_ERROR, key, exception.displayText(),
                    std::string(exception.className()), std::string(exception.name()));
}

bool getConfigBool(const Poco::Util::AbstractConfiguration& config, const std::string& key)
{
    // With no default, a missing key makes POCO throw NotFoundException, which is logged here like
    // any other read error.
    return readLogged(key, [&] { return config.getBool(key); });
}

bool getConfigBool(const Poco::Util::AbstractConfiguration& config, const std::string& key, bool defaultValue)
{
    return readLogged(key, [&] { return config.getBool(key, defaultValue); });
}

int getConfigInt(const Poco::Util::AbstractConfiguration& config, const std::string& key, int defaultValue)
{
    return readLogged(key, [&] { return config.getInt(key, defaultValue); });
}

unsigned int getConfigUInt(const Poco::Util::AbstractConfiguration& config, const std::string& key,
                           unsigned int defaultValue)
{
    return readLogged(key, [&] { return config.getUInt(key, defaultValue); });
}

std::string getConfigString(const Poco::Util::AbstractConfiguration& config, const std::string& key)
{
    return readLogged(key, [&] { return config.getString(key); });
}

std::string getConfigString(const Poco::Util::AbstractConfiguration& config, const std::string& key,
                            const std::string& defaultValue)
{
    return readLogged(key, [&] { return config.getString(key, defaultValue); });
}

bool writeDefaultCommonConfig(const Poco::File& file)
{
    // The common text gets SECRET_FILE_MODE, while the agent's text below is written with
    // writeNewFile's default mode.
    return writeNewFile(file, defaultCommonConfigText(), SECRET_FILE_MODE);
}

bool writeDefaultAppConfig(const Poco::File& file)
{
    return writeNewFile(file, defaultAgentConfigText());
}
} // namespace Quarn::Utils

/*
 * Serialises the XML configuration into memory and hands the text to Platform::replaceFileContent,
 * which returns 0 or an errno value. A nonzero result is logged with strerror and reported as
 * false.
 */
#include "utils/ConfigSave.h"

#include "platform/FileReplace.h"
#include "utils/FoundationTexts.h"
#include "utils/Logging.h"

#include <cstring>
#include <sstream>

namespace Quarn::Utils
{
bool saveConfiguration(const Poco::Util::XMLConfiguration& config, const std::string& path, int newFileMode)
{
    std::ostringstream text;
    config.save(text);
    const int error = Platform::replaceFileContent(path, text.str(), newFileMode);
    if (error == 0)
        return true;
    QUARN_LOG_ERROR(Texts::CONFIG_SAVE_FAILED, path, std::string(std::strerror(error)));
    return false;
}
} // namespace Quarn::Utils

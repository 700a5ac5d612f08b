#pragma once

// Saving a configuration file that other programs read while it is written.

#include "utils/File.h"

#include <Poco/Util/XMLConfiguration.h>

#include <string>

namespace Quarn::Utils
{
// Writes the configuration as XML to `path` through a temporary name in the same
// directory and a rename, so a reader never sees half a file. An existing file
// keeps its mode and group; a new one gets `newFileMode`. A path that is a
// symbolic link is not saved to (neither the link nor its target changes). A
// failure is logged and gives false; the old file then stays as it was.
bool saveConfiguration(const Poco::Util::XMLConfiguration& config, const std::string& path,
                       int newFileMode = SECRET_FILE_MODE);
} // namespace Quarn::Utils

/*
 * Builds fixed locations below a root read from the environment.
 */
#include "platform/PlatformRoot.h"

#include <Poco/Environment.h>

namespace Quarn::Platform
{
std::string platformRoot()
{
    std::string root = Poco::Environment::get("QUARN_PLATFORM_ROOT", "");
    // Example: a root "/srv/t/" with "/etc" gives "/srv/t/etc".
    while (!root.empty() && root.back() == '/')
        root.pop_back();
    return root;
}

std::string rootedPath(const std::string& absolutePath)
{
    return platformRoot() + absolutePath;
}
} // namespace Quarn::Platform

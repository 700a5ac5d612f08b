/*
 * Reads a registry key from a text file below the rooted registry folder and loads every
 * Name=Value line into a map at construction, which getString then searches.
 */
#include "platform/Registry.h"

#include "platform/PlatformRoot.h"

#include <Poco/Exception.h>
#include <Poco/Path.h>
#include <Poco/StringTokenizer.h>

#include <fstream>

namespace Quarn::Platform
{
namespace
{
const char* const registryDirectory = "/etc/opt/Quarn/registry/HKEY_LOCAL_MACHINE";
const char* const registryFileExtension = ".reg";
} // namespace

std::string RegistryKey::filePathOf(const std::string& key)
{
    Poco::Path path(rootedPath(registryDirectory) + "/");
    Poco::StringTokenizer parts(key, "\\", Poco::StringTokenizer::TOK_IGNORE_EMPTY);
    // Every part but the last becomes a folder: "SOFTWARE\Vendor\Product" gives
    // SOFTWARE/Vendor/Product.reg; an empty key leaves only the registry folder.
    for (size_t i = 0; i + 1 < parts.count(); ++i)
        path.pushDirectory(parts[i]);
    if (parts.count() > 0)
        path.setFileName(parts[parts.count() - 1] + registryFileExtension);
    return path.toString();
}

RegistryKey::RegistryKey(const std::string& key) : key_(key)
{
    std::ifstream in(filePathOf(key), std::ios::binary);
    exists_ = static_cast<bool>(in);
    std::string line;
    while (std::getline(in, line))
    {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::string::size_type equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        // Of repeated names, emplace keeps the first.
        values_.emplace(line.substr(0, equals), line.substr(equals + 1));
    }
}

std::string RegistryKey::getString(const std::string& name) const
{
    auto it = values_.find(name);
    if (it == values_.end())
        throw Poco::NotFoundException(key_ + "\\" + name);
    return it->second;
}
} // namespace Quarn::Platform

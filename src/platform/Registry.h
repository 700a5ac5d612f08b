#pragma once

#include <map>
#include <string>

namespace Quarn::Platform
{
// A read-only key below HKEY_LOCAL_MACHINE. On Linux the key
// "SOFTWARE\Vendor\Product" is the text file
//   $QUARN_PLATFORM_ROOT/etc/opt/Quarn/registry/HKEY_LOCAL_MACHINE/SOFTWARE/Vendor/Product.reg
// with one "Name=Value" line per value (split at the first "="; a carriage
// return before the line feed is dropped). No file means no key.
class RegistryKey
{
public:
    // Reads the key's values at once; `key` uses "\" between its parts.
    explicit RegistryKey(const std::string& key);

    // The file standing in for a key.
    static std::string filePathOf(const std::string& key);

    bool exists() const { return exists_; }
    // Throws Poco::NotFoundException when the key or the value is missing.
    std::string getString(const std::string& name) const;

private:
    std::string key_;
    bool exists_ = false;
    std::map<std::string, std::string> values_;
};
} // namespace Quarn::Platform

#pragma once

#include <string>

namespace Quarn::Utils
{
// The name of the default network interface (the first one that is up and
// carries the default route), or an empty text when there is none. Never
// throws; a failure to list the interfaces is logged.
std::string getDefaultInterfaceName();
void getDefaultInterfaceName(std::string& name);

// The first IPv4 address of the named interface in dotted form. POCO's
// exceptions pass: no interface of that name, or no IPv4 address on it.
std::string getIPv4Address(const std::string& interfaceName);
} // namespace Quarn::Utils

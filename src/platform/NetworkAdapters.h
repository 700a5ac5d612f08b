#pragma once

#include <functional>
#include <string>
#include <vector>

namespace Quarn::Platform
{
// One network interface as the programs need to see it.
struct NetworkAdapter
{
    std::string name;        // the kernel's interface name
    bool up = false;         // administratively up and running
    bool hasGateway = false; // carries a default route
};

// The interfaces in the kernel's order. Returns 0, or the errno value when the
// list cannot be had (then `adapters` is unchanged).
int listNetworkAdapters(std::vector<NetworkAdapter>& adapters);

// The interfaces that carry a default route, from the text of /proc/net/route,
// in the order of the table.
std::vector<std::string> parseDefaultRouteInterfaces(const std::string& routeTable);

// Replaces the system's adapter list, for tests; an empty function restores it.
using NetworkAdapterSource = std::function<int(std::vector<NetworkAdapter>&)>;
void setNetworkAdapterSource(NetworkAdapterSource source);
} // namespace Quarn::Platform

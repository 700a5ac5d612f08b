/*
 * Picks the default interface from the platform's adapter list and reads an interface's first IPv4
 * address through POCO; the reference overload only forwards to the returning one.
 */
#include "utils/NetworkInterface.h"

#include "platform/NetworkAdapters.h"
#include "utils/FoundationTexts.h"
#include "utils/Logging.h"

#include <Poco/Net/NetworkInterface.h>

namespace Quarn::Utils
{
std::string getDefaultInterfaceName()
{
    std::vector<Platform::NetworkAdapter> adapters;
    int error = Platform::listNetworkAdapters(adapters);
    if (error != 0)
    {
        QUARN_LOG_ERROR(Texts::ADAPTER_LIST_FAILED, error);
        return std::string();
    }
    for (const auto& adapter : adapters)
    {
        // Adapters are tried in the order the platform lists them; the first that is up and has a
        // gateway wins.
        if (adapter.up && adapter.hasGateway)
            return adapter.name;
    }
    return std::string();
}

void getDefaultInterfaceName(std::string& name)
{
    name = getDefaultInterfaceName();
}

std::string getIPv4Address(const std::string& interfaceName)
{
    Poco::Net::NetworkInterface networkInterface = Poco::Net::NetworkInterface::forName(interfaceName, false);
    return networkInterface.firstAddress(Poco::Net::IPAddress::IPv4).toString();
}
} // namespace Quarn::Utils

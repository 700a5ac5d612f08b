/*
 * Resolves where a service listens or a client connects, and the endpoint a service advertises.
 * For a port, an environment variable wins over the configuration, which wins over the default.
 * For an address, the configuration wins over the environment variable, which wins over the
 * default interface's IPv4 address, and loopback is the last resort. Each EndpointKeys set names
 * the keys, variables and default port for one use.
 */
#include "utils/ServiceEndpoint.h"

#include "utils/Config.h"
#include "utils/ConfigKeys.h"
#include "utils/Logging.h"
#include "utils/NetworkInterface.h"
#include "utils/ProgramTexts.h"

#include <Poco/Environment.h>
#include <Poco/Exception.h>
#include <Poco/NumberParser.h>

namespace Quarn::Utils
{
namespace
{
// Valid TCP ports; 0 is rejected.
constexpr unsigned kLowestPort = 1;
constexpr unsigned kHighestPort = 65535;

// A null variable name, as in the monitor's keys, means no environment override is possible.
bool hasVariable(const char* name)
{
    return name != nullptr && Poco::Environment::has(name);
}

// The message carries the rejected text and where it came from, either a variable or a
// configuration key.
[[noreturn]] void throwInvalidPort(const std::string& text, const std::string& source)
{
    throw Poco::SyntaxException(Poco::format(std::string(ProgramTexts::kInvalidPort), text, source));
}

// The default interface's address; empty when there is none or it has no IPv4 address.
std::string defaultInterfaceAddress(std::string& interfaceName)
{
    // The interface name is returned even when the address comes back empty.
    interfaceName = getDefaultInterfaceName();
    if (interfaceName.empty())
        return std::string();
    try
    {
        return getIPv4Address(interfaceName);
    }
    catch (const Poco::Exception&)
    {
        return std::string();
    }
}
} // namespace

// The scheduler's and the agent's listen keys share the bind keys and differ only in the default
// port and the variables.
const EndpointKeys kSchedulerListenKeys{
    ConfigKeys::kBindAddress, ConfigKeys::kBindPort, ConfigKeys::kDefaultSchedulerPort,
    ConfigKeys::kSchedulerAddressVariable, ConfigKeys::kSchedulerPortVariable};
const EndpointKeys kAgentListenKeys{ConfigKeys::kBindAddress, ConfigKeys::kBindPort,
                                    ConfigKeys::kDefaultAgentPort, ConfigKeys::kAgentAddressVariable,
                                    ConfigKeys::kAgentPortVariable};
const EndpointKeys kHookAgentKeys{ConfigKeys::kAgentIpAddress, ConfigKeys::kAgentIpPort,
                                  ConfigKeys::kDefaultAgentPort, ConfigKeys::kAgentAddressVariable,
                                  ConfigKeys::kAgentPortVariable};
// The monitor reads only its configuration and the default port.
const EndpointKeys kMonitorSchedulerKeys{ConfigKeys::kSchedulerIpAddress, ConfigKeys::kSchedulerIpPort,
                                         ConfigKeys::kDefaultSchedulerPort, nullptr, nullptr};

unsigned parsePort(const std::string& text, const std::string& source)
{
    int value = 0;
    // The comma is accepted as a thousands separator, so "8,080" gives 8080. "0", "-1", "70000"
    // and non-numbers throw SyntaxException.
    if (!Poco::NumberParser::tryParse(text, value, ',') || value < static_cast<int>(kLowestPort) ||
        value > static_cast<int>(kHighestPort))
        throwInvalidPort(text, source);
    return static_cast<unsigned>(value);
}

unsigned configuredPort(const Poco::Util::AbstractConfiguration& config, const char* key,
                        unsigned defaultPort)
{
    // A configured 0 is rejected and reported as "0" with the key as the source.
    const unsigned port = getConfigUInt(config, key, defaultPort);
    if (port < kLowestPort || port > kHighestPort)
        throwInvalidPort(std::to_string(port), key);
    return port;
}

unsigned resolvePort(const Poco::Util::AbstractConfiguration& config, const EndpointKeys& keys)
{
    // A set variable overrides the configuration even when the configuration has the key.
    if (hasVariable(keys.portVariable))
        return parsePort(Poco::Environment::get(keys.portVariable), keys.portVariable);
    return configuredPort(config, keys.portKey, keys.defaultPort);
}

std::string resolveAddress(const Poco::Util::AbstractConfiguration& config, const EndpointKeys& keys)
{
    // Unlike the port, a configured address wins over the environment variable.
    if (config.hasProperty(keys.addressKey))
        return getConfigString(config, keys.addressKey);
    if (hasVariable(keys.addressVariable))
        return Poco::Environment::get(keys.addressVariable);
    std::string interfaceName;
    const std::string address = defaultInterfaceAddress(interfaceName);
    if (!address.empty())
    {
        QUARN_LOG_INFO(ProgramTexts::kNoAddressConfig, std::string(keys.addressKey), interfaceName, address);
        return address;
    }
    QUARN_LOG_WARNING(ProgramTexts::kNoAddressConfigNoInterface, std::string(keys.addressKey),
                      std::string(ProgramTexts::kLoopbackAddress));
    // Reached when there is no default interface or it has no IPv4 address; the warning names the
    // missing key.
    return ProgramTexts::kLoopbackAddress;
}

ServiceEndpoint resolveEndpoint(const Poco::Util::AbstractConfiguration& config, const EndpointKeys& keys)
{
    ServiceEndpoint endpoint;
    // The port is resolved first, so an invalid port throws before any interface lookup or address
    // logging.
    endpoint.port = resolvePort(config, keys);
    endpoint.address = resolveAddress(config, keys);
    return endpoint;
}

ServiceEndpoint publishedEndpoint(const Poco::Util::AbstractConfiguration& config,
                                  const ServiceEndpoint& listen)
{
    ServiceEndpoint published;
    // Without a public address, the listen address is advertised.
    published.address = getConfigString(config, ConfigKeys::kPublicIpAddress, listen.address);
    const std::string portText = getConfigString(config, ConfigKeys::kPublicIpPort, std::string());
    // An empty or missing public port keeps the listen port: listening on 8080 with no public port
    // advertises 8080, while a public port of "9000" advertises 9000.
    published.port = portText.empty() ? listen.port : parsePort(portText, ConfigKeys::kPublicIpPort);
    return published;
}
} // namespace Quarn::Utils

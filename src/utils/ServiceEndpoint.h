#pragma once

// Where a program listens or what it connects to: an address and a port worked
// out from the configuration, the environment and the default network interface.

#include <Poco/Util/AbstractConfiguration.h>

#include <string>

namespace Quarn::Utils
{
// The configuration keys and environment variables of one endpoint. A null
// variable name means the environment is not consulted.
struct EndpointKeys
{
    const char* addressKey;
    const char* portKey;
    unsigned defaultPort;
    const char* addressVariable;
    const char* portVariable;
};

// The scheduler's and the agent's listen endpoints, the hook's agent and the
// monitor's scheduler.
extern const EndpointKeys kSchedulerListenKeys;
extern const EndpointKeys kAgentListenKeys;
extern const EndpointKeys kHookAgentKeys;
extern const EndpointKeys kMonitorSchedulerKeys;

struct ServiceEndpoint
{
    std::string address;
    unsigned port = 0;
};

// A port number: decimal, "," accepted as thousands separator ("6,000" is 6000),
// 1..65535. Anything else throws Poco::SyntaxException naming the text and `source`
// (the key or variable it came from).
unsigned parsePort(const std::string& text, const std::string& source);

// The port the configuration key holds (default `defaultPort` when absent); a
// value outside 1..65535 throws Poco::SyntaxException naming the key, as does
// (after the getter's log line) a value that is not a number.
unsigned configuredPort(const Poco::Util::AbstractConfiguration& config, const char* key,
                        unsigned defaultPort);

// The port: the environment variable's value when it is set, otherwise the
// configuration's (default `defaultPort`); either must be a port number, else
// Poco::SyntaxException. A configuration value that is not a number throws
// after the getter's log line.
unsigned resolvePort(const Poco::Util::AbstractConfiguration& config, const EndpointKeys& keys);

// The address: the configuration's when it has the key, otherwise the
// environment variable's when it is set, otherwise the first IPv4 address of the
// default network interface (logged at information), otherwise 127.0.0.1
// (logged as a warning).
std::string resolveAddress(const Poco::Util::AbstractConfiguration& config, const EndpointKeys& keys);

// Both of the above.
ServiceEndpoint resolveEndpoint(const Poco::Util::AbstractConfiguration& config, const EndpointKeys& keys);

// What a service publishes of itself: network_server.public_ip_address and
// network_server.public_ip_port, each defaulting to the listen endpoint's. A
// public port that is not a port number throws Poco::SyntaxException.
ServiceEndpoint publishedEndpoint(const Poco::Util::AbstractConfiguration& config,
                                  const ServiceEndpoint& listen);
} // namespace Quarn::Utils

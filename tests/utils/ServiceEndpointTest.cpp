/*
 * Tests how service endpoints are resolved. parsePort checks port text, resolvePort and
 * resolveAddress choose between environment variables, configuration keys and defaults, and
 * resolveEndpoint combines both for one key set. ScopedVariable sets or clears an environment
 * variable for a single scope so cases do not leak into each other, and configWith builds an
 * in-memory configuration. The key sets decide which variables and keys are read. The precedence
 * differs: the port prefers the environment, while the address prefers the configuration.
 */
#include "utils/ServiceEndpoint.h"

#include "support/LogCapture.h"
#include "utils/NetworkInterface.h"

#include <Poco/AutoPtr.h>
#include <Poco/Environment.h>
#include <Poco/Exception.h>
#include <Poco/Util/MapConfiguration.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

using namespace Quarn::Utils;
using Quarn::TestSupport::LogCapture;

namespace
{
// Sets (or, with no value, removes) a variable while it lives; restores it after.
class ScopedVariable
{
public:
    // The old value is saved before the new one is applied, so the destructor can restore it, or
    // remove the variable if it was unset.
    ScopedVariable(const char* variable, std::optional<std::string> value) : name(variable)
    {
        // A null result from getenv means the variable is unset; previous then stays empty and the
        // destructor unsets the variable.
        if (const char* old = std::getenv(name))
            previous = old;
        apply(value);
    }
    ~ScopedVariable() { apply(previous); }

private:
    void apply(const std::optional<std::string>& value)
    {
        // The final argument 1 makes setenv overwrite an existing value.
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    // Only the pointer is kept, so the text must outlive the object; the string literals used here
    // do.
    const char* name;
    std::optional<std::string> previous;
};

Poco::AutoPtr<Poco::Util::MapConfiguration>
configWith(std::initializer_list<std::pair<const char*, const char*>> values)
{
    Poco::AutoPtr<Poco::Util::MapConfiguration> config(new Poco::Util::MapConfiguration);
    for (const auto& [key, value] : values)
        config->setString(key, value);
    return config;
}
} // namespace

TEST(ServiceEndpoint, PortIsADecimalNumberFrom1To65535WithCommaSeparators)
{
    // Commas are accepted as thousands separators. Zero, values above 65535, signs, letters, empty
    // text, trailing characters and 4294967297 are all rejected; the last is 2^32 + 1, which would
    // become 1 if cut to 32 bits.
    const struct
    {
        const char* text;
        std::optional<unsigned> port;
    } cases[] = {
        {"6000", 6000u}, {"6,000", 6000u}, {"1", 1u},          {"65535", 65535u}, {"65,535", 65535u},
        {"0", {}},       {"70000", {}},    {"65536", {}},      {"-1", {}},        {"abc", {}},
        {"", {}},        {"60x", {}},      {"4294967297", {}},
    };
    for (const auto& c : cases)
    {
        if (c.port)
        {
            EXPECT_EQ(parsePort(c.text, "QUARN_AGENT_PORT"), *c.port) << c.text;
            continue;
        }
        try
        {
            parsePort(c.text, "QUARN_AGENT_PORT");
            ADD_FAILURE() << "accepted '" << c.text << "'";
        }
        catch (const Poco::SyntaxException& e)
        {
            // The message names both the rejected text and the variable or key it came from.
            EXPECT_EQ(e.message(), "Port '" + std::string(c.text) +
                                       "' of 'QUARN_AGENT_PORT' is not a port number (1..65535)");
        }
    }
}

TEST(ServiceEndpoint, EnvironmentPortWinsOverTheConfigurationsAndEitherIsChecked)
{
    auto config = configWith({{"network_server.bind_port", "6000"}});
    {
        ScopedVariable port("QUARN_AGENT_PORT", "7,000");
        // "7,000" in the environment wins over 6000 in the configuration, and the comma is
        // accepted there too.
        EXPECT_EQ(resolvePort(*config, kAgentListenKeys), 7000u);
    }
    {
        ScopedVariable port("QUARN_AGENT_PORT", std::nullopt);
        EXPECT_EQ(resolvePort(*config, kAgentListenKeys), 6000u);
        // When neither source is set, each key set supplies its own default: 5556 for the agent
        // and 5555 for the scheduler.
        EXPECT_EQ(resolvePort(*configWith({}), kAgentListenKeys), 5556u);
        EXPECT_EQ(resolvePort(*configWith({}), kSchedulerListenKeys), 5555u);
        // Configured values get the same range check as values from the environment.
        EXPECT_THROW(resolvePort(*configWith({{"network_server.bind_port", "0"}}), kAgentListenKeys),
                     Poco::SyntaxException);
        EXPECT_THROW(resolvePort(*configWith({{"network_server.bind_port", "70000"}}), kAgentListenKeys),
                     Poco::SyntaxException);
    }
    {
        ScopedVariable port("QUARN_AGENT_PORT", "abc");
        EXPECT_THROW(resolvePort(*config, kAgentListenKeys), Poco::SyntaxException);
    }
}

TEST(ServiceEndpoint, ConfiguredAddressWinsOverTheEnvironments)
{
    ScopedVariable address("QUARN_SCHEDULER_ADDRESS", "127.0.0.2");
    EXPECT_EQ(
        resolveAddress(*configWith({{"network_server.bind_address", "127.0.0.3"}}), kSchedulerListenKeys),
        "127.0.0.3");
    // The environment address is used only when the configuration has none.
    EXPECT_EQ(resolveAddress(*configWith({}), kSchedulerListenKeys), "127.0.0.2");
}

TEST(ServiceEndpoint, WithoutConfigurationOrEnvironmentTheDefaultInterfaceElseLoopbackWithAWarning)
{
    ScopedVariable address("QUARN_AGENT_ADDRESS", std::nullopt);
    LogCapture log;
    // Neither source is set, so the address must come from the default interface or fall back to
    // loopback.
    const std::string resolved = resolveAddress(*configWith({}), kHookAgentKeys);

    // The test recomputes what resolveAddress should have found. An interface with no IPv4
    // address, or one whose lookup throws, counts as no interface.
    const std::string interfaceName = getDefaultInterfaceName();
    std::string interfaceAddress;
    try
    {
        if (!interfaceName.empty())
            interfaceAddress = getIPv4Address(interfaceName);
    }
    catch (const Poco::Exception&)
    {
    }
    if (interfaceAddress.empty())
    {
        EXPECT_EQ(resolved, "127.0.0.1");
        EXPECT_TRUE(log.contains("No config found for 'agent.ip_address' and no default network interface - "
                                 "defaulting to address '127.0.0.1'"));
    }
    else
    {
        EXPECT_EQ(resolved, interfaceAddress);
        EXPECT_TRUE(
            log.contains("No config found for 'agent.ip_address' - defaulting to network interface '" +
                         interfaceName + "' and address '" + interfaceAddress + "'"));
    }
}

TEST(ServiceEndpoint, TheMonitorsSchedulerIgnoresTheEnvironment)
{
    ScopedVariable port("QUARN_SCHEDULER_PORT", "7000");
    ScopedVariable address("QUARN_SCHEDULER_ADDRESS", "127.0.0.2");
    // Both scheduler variables are set, but the monitor's key set reads only the configuration, so
    // the address and "6,001" come from it.
    const ServiceEndpoint endpoint =
        resolveEndpoint(*configWith({{"scheduler.ip_address", "127.0.0.5"}, {"scheduler.ip_port", "6,001"}}),
                        kMonitorSchedulerKeys);
    EXPECT_EQ(endpoint.address, "127.0.0.5");
    EXPECT_EQ(endpoint.port, 6001u);
}

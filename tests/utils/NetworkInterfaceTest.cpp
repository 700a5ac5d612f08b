/*
 * Tests the lookup of the default network interface and of an interface's IPv4 address.
 * FakeAdapters installs a lambda as the platform's adapter source in its constructor and clears it
 * in its destructor, so each fake must be scoped to one case. With a fake list in place,
 * getDefaultInterfaceName is checked in both its returning and out-parameter forms: the first
 * adapter whose two flags are both true wins. A failing source must log one line carrying the
 * error code and yield an empty name. The IPv4 test runs against the machine's real interfaces.
 */
#include "utils/NetworkInterface.h"

#include "platform/NetworkAdapters.h"
#include "support/LogCapture.h"

#include <Poco/Exception.h>

#include <gtest/gtest.h>

#include <cerrno>

using namespace Quarn;
using Platform::NetworkAdapter;

namespace
{
// Feeds a fixed adapter list (or an error) to the library while it lives.
class FakeAdapters
{
public:
    // An error of 0 means the listing succeeds; any other value is returned to the library as the
    // failure code.
    FakeAdapters(std::vector<NetworkAdapter> adapters, int error = 0)
    {
        // The lambda captures the list and error by value, so they stay valid after the
        // constructor returns.
        Platform::setNetworkAdapterSource(
            [adapters, error](std::vector<NetworkAdapter>& out)
            {
                // On failure `out` is left untouched, so the library only sees the error code.
                if (error == 0)
                    out = adapters;
                return error;
            });
    }
    // Clearing the source keeps a later case or test from inheriting this list.
    ~FakeAdapters() { Platform::setNetworkAdapterSource(nullptr); }
};
} // namespace

TEST(NetworkInterface, DefaultIsTheFirstAdapterThatIsUpWithAGateway)
{
    struct Case
    {
        std::vector<NetworkAdapter> adapters;
        std::string expected;
    };
    // Example: in the third case eth0's second flag is false, so eth1 is the first with both flags
    // true; an empty list gives "".
    const Case cases[] = {
        {{}, ""},
        {{{"lo", true, false}, {"eth0", false, true}, {"eth1", false, true}}, ""},
        {{{"eth0", true, false}, {"eth1", true, true}}, "eth1"},
        {{{"eth0", true, true}, {"wlan0", true, true}}, "eth0"},
        {{{"eth0", false, true}, {"wlan0", true, true}}, "wlan0"},
    };
    for (const auto& c : cases)
    {
        FakeAdapters fake(c.adapters);
        TestSupport::LogCapture log;
        EXPECT_EQ(Utils::getDefaultInterfaceName(), c.expected);
        // Starting from "old" shows that the out-parameter is overwritten even when the expected
        // name is empty.
        std::string name = "old";
        Utils::getDefaultInterfaceName(name);
        EXPECT_EQ(name, c.expected);
        // A successful listing must log nothing.
        EXPECT_TRUE(log.lines().empty());
    }
}

TEST(NetworkInterface, AFailedListIsLoggedAndGivesNoName)
{
    // eth0 would qualify, but the nonzero error means the lambda never copies the list.
    FakeAdapters fake({{"eth0", true, true}}, EACCES);
    TestSupport::LogCapture log;
    EXPECT_EQ(Utils::getDefaultInterfaceName(), "");
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Call to GetAdaptersAddresses failed with error: " +
                                                    std::to_string(EACCES)});
}

TEST(NetworkInterface, IPv4AddressOfAnInterface)
{
    EXPECT_EQ(Utils::getIPv4Address("lo"), "127.0.0.1");
    // An unknown interface raises Poco::Exception rather than giving an empty address.
    EXPECT_THROW(Utils::getIPv4Address("no-such-if0"), Poco::Exception);
    // The real system's default interface, when there is one, has an address.
    std::string name = Utils::getDefaultInterfaceName();
    // A machine without a default interface skips this check.
    if (!name.empty())
    {
        EXPECT_NO_THROW(Utils::getIPv4Address(name)) << name;
    }
}

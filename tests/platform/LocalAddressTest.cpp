// Which peer addresses count as this machine's: loopback and the addresses of its
// interfaces (a list the test injects), in the forms a socket reports them.

#include "platform/LocalAddress.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>

using namespace Quarn::Platform;

namespace
{
class LocalAddressTest : public ::testing::Test
{
protected:
    // Clears the injected interface source after every test, so a list set by one test cannot
    // reach the next, and the system-list test sees the real interfaces.
    ~LocalAddressTest() override { setInterfaceAddressSource(nullptr); }
};
} // namespace

TEST_F(LocalAddressTest, LoopbackAndInterfaceAddressesAreLocalOthersAreNot)
{
    setInterfaceAddressSource(
        [](std::vector<std::string>& addresses)
        {
            addresses = {"127.0.0.1", "192.0.2.10", "::1", "2001:db8::5", "fe80::1%eth0"};
            return 0;
        });
    const struct
    {
        const char* address;
        bool local;
    } cases[] = {
        {"127.0.0.1", true},
        {"127.1.2.3", true},
        {"::1", true},
        {"::ffff:127.0.0.1", true},
        {"192.0.2.10", true},
        {"::ffff:192.0.2.10", true},
        {"2001:db8::5", true},
        {"fe80::1", true},
        {"192.0.2.11", false},
        {"198.51.100.7", false},
        {"::ffff:198.51.100.7", false},
        {"2001:db8::6", false},
        {"0.0.0.0", false},
        {"", false},
        {"localhost", false},
        {"192.0.2.10:5556", false},
        {"not an address", false},
    };
    for (const auto& entry : cases)
        EXPECT_EQ(isLocalAddress(entry.address), entry.local) << entry.address;
}

TEST_F(LocalAddressTest, WithoutAnInterfaceListOnlyLoopbackIsLocal)
{
    // A source that returns an error code leaves no interface list, so loopback is the only local
    // address.
    setInterfaceAddressSource([](std::vector<std::string>&) { return EACCES; });
    EXPECT_TRUE(isLocalAddress("127.0.0.1"));
    EXPECT_TRUE(isLocalAddress("::1"));
    EXPECT_FALSE(isLocalAddress("192.0.2.10"));
}

TEST_F(LocalAddressTest, TheSystemListHoldsTheLoopbackInterface)
{
    std::vector<std::string> addresses;
    // Reads the real interfaces; each address listed there must also count as local.
    ASSERT_EQ(listInterfaceAddresses(addresses), 0);
    EXPECT_NE(std::find(addresses.begin(), addresses.end(), "127.0.0.1"), addresses.end());
    for (const std::string& address : addresses)
        EXPECT_TRUE(isLocalAddress(address)) << address;
}

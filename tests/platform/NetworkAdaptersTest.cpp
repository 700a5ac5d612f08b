/*
 * Checks that parseDefaultRouteInterfaces turns route-table text into the names of the interfaces
 * that carry a default route, in table order, and that the live adapter list includes an up
 * loopback with no gateway.
 */
#include "platform/NetworkAdapters.h"

#include <gtest/gtest.h>

using namespace Quarn::Platform;

TEST(NetworkAdapters, DefaultRoutesAreReadFromTheRouteTable)
{
    // Every case is appended to this header, so the parser must skip the first line.
    const std::string header =
        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
    struct Case
    {
        std::string rows;
        std::vector<std::string> expected;
    };
    // Empty input gives an empty list. A row counts when its Destination is 00000000. The expected
    // lists keep such rows when Flags is 0003 or 0001 and drop them when it is 0000.
    const Case cases[] = {
        {"", {}},
        {"eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
         "eth0\t0001A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n",
         {"eth0"}},
        // Only network routes: no default.
        {"eth0\t0001A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n", {}},
        // Two default routes, in table order; a route that is not up is skipped.
        {"wlan0\t00000000\t0102A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
         "tun0\t00000000\t00000000\t0000\t0\t0\t50\t00000000\t0\t0\t0\n"
         "eth1\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n",
         {"wlan0", "eth1"}},
        // A default route without a gateway (point-to-point) still carries the default.
        {"ppp0\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n", {"ppp0"}},
        // Broken lines are ignored.
        {"eth0\t00000000\n"
         "eth0\tzz\t0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n",
         {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseDefaultRouteInterfaces(header + c.rows), c.expected) << c.rows;
}

// Runs against the live machine, so the test asserts only on the loopback interface, which every
// Linux host has.
TEST(NetworkAdapters, SystemListHoldsTheLoopbackInterface)
{
    std::vector<NetworkAdapter> adapters;
    ASSERT_EQ(listNetworkAdapters(adapters), 0);
    bool loopbackFound = false;
    for (const auto& adapter : adapters)
    {
        if (adapter.name == "lo")
        {
            loopbackFound = true;
            EXPECT_TRUE(adapter.up);
            EXPECT_FALSE(adapter.hasGateway);
        }
    }
    EXPECT_TRUE(loopbackFound);
}

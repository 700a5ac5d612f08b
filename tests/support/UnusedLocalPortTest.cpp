// The ports the tests give the programs they start: a port handed out is
// bound only later, so two handed out in one test must never be the same.

#include "support/InstalledTree.h"

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>

#include <gtest/gtest.h>

#include <set>

TEST(UnusedLocalPort, NeverTheSamePortTwiceAndEachCanBeBound)
{
    std::set<unsigned> seen;
    for (int index = 0; index < 300; ++index)
    {
        const unsigned port = Quarn::TestSupport::unusedLocalPort();
        EXPECT_TRUE(seen.insert(port).second) << "port " << port << " handed out twice";
        EXPECT_NO_THROW(
            Poco::Net::ServerSocket(Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(port))))
            << "port " << port;
    }
}

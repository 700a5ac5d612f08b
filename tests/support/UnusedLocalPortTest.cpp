// The ports the tests give the programs they start: a port handed out is
// bound only later, so two handed out in one test, or in two tests running
// side by side, must never be the same.

#include "support/InstalledTree.h"

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>

#include <gtest/gtest.h>

#include <set>
#include <sys/wait.h>
#include <unistd.h>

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

// CTest runs test processes side by side, each picking ports: two processes
// that pick from the very same random sequence (a fork of one) never get the
// same port, so neither program of theirs finds its port taken.
TEST(UnusedLocalPort, NeverTheSamePortForTwoTestProcessesAtOnce)
{
    constexpr int kPorts = 200;
    int results[2];
    int done[2];
    ASSERT_EQ(::pipe(results), 0);
    ASSERT_EQ(::pipe(done), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        ::close(done[1]);
        for (int index = 0; index < kPorts; ++index)
        {
            const unsigned port = Quarn::TestSupport::unusedLocalPort();
            if (::write(results[1], &port, sizeof(port)) != static_cast<ssize_t>(sizeof(port)))
                ::_exit(1);
        }
        ::close(results[1]);
        // A process that ended frees its ports: this one lives until the other took all of its own.
        char ignored = 0;
        const bool told = ::read(done[0], &ignored, 1) == 0;
        ::_exit(told ? 0 : 1);
    }
    ::close(results[1]);
    ::close(done[0]);
    std::set<unsigned> ours;
    for (int index = 0; index < kPorts; ++index)
        ours.insert(Quarn::TestSupport::unusedLocalPort());
    std::set<unsigned> shared;
    unsigned port = 0;
    int received = 0;
    while (::read(results[0], &port, sizeof(port)) == static_cast<ssize_t>(sizeof(port)))
    {
        ++received;
        if (ours.count(port) != 0)
            shared.insert(port);
    }
    ::close(results[0]);
    ::close(done[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(received, kPorts);
    EXPECT_TRUE(shared.empty()) << shared.size() << " ports went to both processes, the first "
                                << *shared.begin();
}

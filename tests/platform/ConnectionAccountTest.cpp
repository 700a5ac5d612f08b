#include "platform/ConnectionAccount.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cctype>
#include <cstring>
#include <grp.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Quarn;

namespace
{
// An account that needs no entry in the user database: the child takes its ids.
constexpr uid_t kServiceAccount = 64602;
constexpr gid_t kServiceGroup = 64600;

// How a connection is made: the listener's family and address, and the address
// the client connects to.
struct Road
{
    const char* name;
    int listenerFamily;
    const char* listenerAddress;
    const char* clientAddress;
};

const Road kRoads[] = {
    {"IPv4", AF_INET, "127.0.0.1", "127.0.0.1"},
    {"IPv6", AF_INET6, "::1", "::1"},
    // A dual-stack listener sees the IPv4 client at its IPv4-mapped address.
    {"IPv4 to a dual-stack listener", AF_INET6, "::", "127.0.0.1"},
};

sockaddr_storage addressOf(int family, const char* text, unsigned port)
{
    sockaddr_storage storage{};
    if (family == AF_INET)
    {
        sockaddr_in ipv4{};
        ipv4.sin_family = AF_INET;
        ipv4.sin_port = htons(static_cast<uint16_t>(port));
        ::inet_pton(AF_INET, text, &ipv4.sin_addr);
        std::memcpy(&storage, &ipv4, sizeof ipv4);
    }
    else
    {
        sockaddr_in6 ipv6{};
        ipv6.sin6_family = AF_INET6;
        ipv6.sin6_port = htons(static_cast<uint16_t>(port));
        ::inet_pton(AF_INET6, text, &ipv6.sin6_addr);
        std::memcpy(&storage, &ipv6, sizeof ipv6);
    }
    return storage;
}

socklen_t lengthOf(int family)
{
    return family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
}

// A listening socket of the road; -1 when it cannot be made here (no IPv6).
int listenOn(const Road& road, unsigned& port)
{
    const int listener = ::socket(road.listenerFamily, SOCK_STREAM, 0);
    const int off = 0;
    if (road.listenerFamily == AF_INET6)
        ::setsockopt(listener, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    sockaddr_storage address = addressOf(road.listenerFamily, road.listenerAddress, 0);
    socklen_t length = lengthOf(road.listenerFamily);
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener, 4) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    {
        if (listener >= 0)
            ::close(listener);
        return -1;
    }
    port = road.listenerFamily == AF_INET ? ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port)
                                          : ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
    return listener;
}

int connectTo(const Road& road, unsigned port)
{
    const int family = std::strchr(road.clientAddress, ':') != nullptr ? AF_INET6 : AF_INET;
    const int client = ::socket(family, SOCK_STREAM, 0);
    const sockaddr_storage address = addressOf(family, road.clientAddress, port);
    if (client >= 0 && ::connect(client, reinterpret_cast<const sockaddr*>(&address), lengthOf(family)) == 0)
        return client;
    if (client >= 0)
        ::close(client);
    return -1;
}

// A child process that takes the service account, listens on the road, tells
// its port, accepts one connection, says so and waits until `release` closes.
struct ListeningChild
{
    pid_t pid = -1;
    int news = -1;    // the child's port (an unsigned), then one byte once it accepted
    int release = -1; // closed by the parent to end the child
};

ListeningChild startListeningChild(const Road& road)
{
    int toParent[2];
    int toChild[2];
    if (::pipe(toParent) != 0 || ::pipe(toChild) != 0)
        return {};
    const pid_t pid = ::fork();
    if (pid == 0)
    {
        ::close(toParent[0]);
        ::close(toChild[1]);
        unsigned port = 0;
        const bool switched = ::setgroups(1, &kServiceGroup) == 0 &&
                              ::setresgid(kServiceGroup, kServiceGroup, kServiceGroup) == 0 &&
                              ::setresuid(kServiceAccount, kServiceAccount, kServiceAccount) == 0;
        const int listener = switched ? listenOn(road, port) : -1;
        if (listener < 0 || ::write(toParent[1], &port, sizeof port) != sizeof port)
            ::_exit(1);
        const int accepted = ::accept(listener, nullptr, nullptr);
        const char done = 'a';
        if (accepted < 0 || ::write(toParent[1], &done, 1) != 1)
            ::_exit(1);
        char ignored;
        while (::read(toChild[0], &ignored, 1) > 0)
        {
        }
        ::_exit(0);
    }
    ::close(toParent[1]);
    ::close(toChild[0]);
    return {pid, toParent[0], toChild[1]};
}

void endChild(const ListeningChild& child)
{
    ::close(child.release);
    ::close(child.news);
    int status = 0;
    ::waitpid(child.pid, &status, 0);
}

class ConnectionAccountTest : public ::testing::TestWithParam<Road>
{
};
} // namespace

// A connection to a listener of this process: both ends belong to this account.
TEST_P(ConnectionAccountTest, BothEndsOfAConnectionWithinThisProcessAreThisAccount)
{
    const Road& road = GetParam();
    unsigned port = 0;
    const int listener = listenOn(road, port);
    if (listener < 0)
        GTEST_SKIP() << "no " << road.name << " listener can be made here";
    const int client = connectTo(road, port);
    ASSERT_GE(client, 0) << road.name;
    const int accepted = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(accepted, 0);

    EXPECT_EQ(Platform::accountAtFarEnd(client), static_cast<long>(::geteuid())) << road.name;
    EXPECT_EQ(Platform::accountAtFarEnd(accepted), static_cast<long>(::geteuid())) << road.name;

    ::close(accepted);
    ::close(client);
    ::close(listener);
}

// A service of another account: the lookup names the service's account, not
// this process's, whichever family carries the connection.
TEST_P(ConnectionAccountTest, TheFarEndOfAConnectionToAnotherAccountsServiceIsThatAccount)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a listener of another account needs root to take that account";
    const Road& road = GetParam();
    const ListeningChild child = startListeningChild(road);
    ASSERT_GT(child.pid, 0);
    unsigned port = 0;
    if (::read(child.news, &port, sizeof port) != sizeof port)
    {
        endChild(child);
        GTEST_SKIP() << "no " << road.name << " listener can be made here";
    }
    const int client = connectTo(road, port);
    ASSERT_GE(client, 0) << road.name;
    char accepted = 0;
    ASSERT_EQ(::read(child.news, &accepted, 1), 1) << "the child accepted no connection";

    EXPECT_EQ(Platform::accountAtFarEnd(client), static_cast<long>(kServiceAccount)) << road.name;

    ::close(client);
    endChild(child);
}

INSTANTIATE_TEST_SUITE_P(Roads, ConnectionAccountTest, ::testing::ValuesIn(kRoads),
                         [](const ::testing::TestParamInfo<Road>& road)
                         {
                             std::string name;
                             for (const char* c = road.param.name; *c != '\0'; ++c)
                                 if (std::isalnum(static_cast<unsigned char>(*c)))
                                     name += *c;
                             return name;
                         });

// What is no connected TCP socket has no far end.
TEST(ConnectionAccount, ASocketWithoutAPeerHasNoAccountAtItsFarEnd)
{
    unsigned port = 0;
    const int listener = listenOn(kRoads[0], port);
    ASSERT_GE(listener, 0);
    const int unconnected = ::socket(AF_INET, SOCK_STREAM, 0);
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);

    EXPECT_EQ(Platform::accountAtFarEnd(listener), -1);
    EXPECT_EQ(Platform::accountAtFarEnd(unconnected), -1);
    EXPECT_EQ(Platform::accountAtFarEnd(pipeEnds[0]), -1);
    EXPECT_EQ(Platform::accountAtFarEnd(-1), -1);

    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    ::close(unconnected);
    ::close(listener);
}

#include "platform/ConnectionAccount.h"

#include "platform/TcpSocketOwner.h"

#include <arpa/inet.h>
#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <string>
#include <sys/socket.h>

namespace Quarn::Platform
{
namespace
{
// An address (IPv4 as its IPv4-mapped IPv6 form) and a port.
struct Endpoint
{
    std::array<unsigned char, 16> address{};
    unsigned port = 0;

    bool operator==(const Endpoint& other) const { return address == other.address && port == other.port; }
};

// The calling thread's own view: a thread may work in another network namespace than the process.
constexpr const char* kTables[] = {"/proc/thread-self/net/tcp", "/proc/thread-self/net/tcp6"};
// A socket in TIME_WAIT no longer has an owner (the table shows 0).
constexpr const char* kTimeWaitState = "06";

void mapIpv4(const unsigned char (&ipv4)[4], Endpoint& endpoint)
{
    endpoint.address.fill(0);
    endpoint.address[10] = 0xFF;
    endpoint.address[11] = 0xFF;
    std::memcpy(endpoint.address.data() + 12, ipv4, 4);
}

bool endpointOf(const sockaddr_storage& storage, Endpoint& endpoint)
{
    if (storage.ss_family == AF_INET)
    {
        sockaddr_in ipv4;
        std::memcpy(&ipv4, &storage, sizeof ipv4);
        unsigned char bytes[4];
        std::memcpy(bytes, &ipv4.sin_addr, 4);
        mapIpv4(bytes, endpoint);
        endpoint.port = ntohs(ipv4.sin_port);
        return true;
    }
    if (storage.ss_family == AF_INET6)
    {
        sockaddr_in6 ipv6;
        std::memcpy(&ipv6, &storage, sizeof ipv6);
        std::memcpy(endpoint.address.data(), &ipv6.sin6_addr, 16);
        endpoint.port = ntohs(ipv6.sin6_port);
        return true;
    }
    return false;
}

bool hexWord(const std::string& text, std::size_t at, std::uint32_t& word)
{
    word = 0;
    for (std::size_t i = at; i < at + 8; ++i)
    {
        const char c = text[i];
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                 : -1;
        if (digit < 0)
            return false;
        word = (word << 4) | static_cast<std::uint32_t>(digit);
    }
    return true;
}

// "<address>:<port>" of the table: the address as the kernel stores it, each
// 32-bit word printed as a number of this machine (8 or 32 hex digits), the
// port as a number (4 hex digits).
bool parseEndpoint(const std::string& text, Endpoint& endpoint)
{
    const std::size_t colon = text.find(':');
    if ((colon != 8 && colon != 32) || text.size() != colon + 5)
        return false;
    std::uint32_t port = 0;
    if (!hexWord("0000" + text.substr(colon + 1), 0, port))
        return false;
    endpoint.port = port;
    std::array<std::uint32_t, 4> words{};
    for (std::size_t i = 0; i < colon / 8; ++i)
        if (!hexWord(text, 8 * i, words[i]))
            return false;
    if (colon == 8)
    {
        unsigned char ipv4[4];
        std::memcpy(ipv4, &words[0], 4);
        mapIpv4(ipv4, endpoint);
    }
    else
    {
        std::memcpy(endpoint.address.data(), words.data(), 16);
    }
    return true;
}

// The owner of the table's row whose ends are `local` and `remote`; -1 when none.
long ownerInTable(const char* table, const Endpoint& local, const Endpoint& remote)
{
    std::ifstream file(table);
    std::string line;
    std::getline(file, line); // the heading
    while (std::getline(file, line))
    {
        std::istringstream fields(line);
        std::string slot, localText, remoteText, state, queues, timer, retransmits;
        long uid = -1;
        if (!(fields >> slot >> localText >> remoteText >> state >> queues >> timer >> retransmits >> uid))
            continue;
        Endpoint rowLocal;
        Endpoint rowRemote;
        if (state != kTimeWaitState && parseEndpoint(localText, rowLocal) && rowLocal == local &&
            parseEndpoint(remoteText, rowRemote) && rowRemote == remote)
            return uid;
    }
    return -1;
}
} // namespace

long accountAtFarEnd(int socketDescriptor)
{
    sockaddr_storage ownAddress{};
    sockaddr_storage peerAddress{};
    socklen_t ownLength = sizeof ownAddress;
    socklen_t peerLength = sizeof peerAddress;
    Endpoint own;
    Endpoint peer;
    if (::getsockname(socketDescriptor, reinterpret_cast<sockaddr*>(&ownAddress), &ownLength) != 0 ||
        ::getpeername(socketDescriptor, reinterpret_cast<sockaddr*>(&peerAddress), &peerLength) != 0 ||
        !endpointOf(ownAddress, own) || !endpointOf(peerAddress, peer) || own == peer)
        return -1;
    // The far end's socket: its local end is this socket's peer. Asked of the
    // kernel first; the tables (a line per socket of the machine) only where
    // it cannot tell.
    long known = -1;
    const TcpSocketOwnerLookup lookup = lookUpTcpSocketOwner(peerAddress, ownAddress, known);
    if (lookup != TcpSocketOwnerLookup::Unavailable)
        return lookup == TcpSocketOwnerLookup::Found ? known : -1;
    for (const char* table : kTables)
    {
        const long owner = ownerInTable(table, peer, own);
        if (owner >= 0)
            return owner;
    }
    return -1;
}
} // namespace Quarn::Platform

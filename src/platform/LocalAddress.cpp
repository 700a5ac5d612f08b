/*
 * Decides whether an address text names this machine. Loopback addresses always do; any other
 * address does only when it equals one of the interface addresses after both are parsed the same
 * way, with the zone dropped and an IPv4-mapped IPv6 address folded to IPv4. Interface addresses
 * come from getifaddrs, or from a source set by setInterfaceAddressSource. A mutex guards that
 * source, and the source is copied under the lock, then called after the lock is released.
 */
#include "platform/LocalAddress.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ifaddrs.h>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>

namespace Quarn::Platform
{
namespace
{
std::mutex sourceMutex;
// While this is empty, the system's own list is used.
InterfaceAddressSource testSource;

// An address as this machine's interfaces list it: IPv4 (an IPv4-mapped IPv6
// address becomes its IPv4 address) or IPv6 without zone.
struct ParsedAddress
{
    int family = AF_UNSPEC;
    in_addr v4{};
    in6_addr v6{};

    bool operator==(const ParsedAddress& other) const
    {
        if (family != other.family)
            return false;
        return family == AF_INET ? std::memcmp(&v4, &other.v4, sizeof(v4)) == 0
                                 : std::memcmp(&v6, &other.v6, sizeof(v6)) == 0;
    }
    bool isLoopback() const
    {
        if (family == AF_INET)
            return (ntohl(v4.s_addr) >> 24) == 127;
        return IN6_IS_ADDR_LOOPBACK(&v6);
    }
};

bool parse(const std::string& text, ParsedAddress& address)
{
    // Cut at '%', so "fe80::1%eth0" parses as "fe80::1". With no '%', find gives npos and the
    // whole text is kept.
    const std::string withoutZone = text.substr(0, text.find('%'));
    if (::inet_pton(AF_INET, withoutZone.c_str(), &address.v4) == 1)
    {
        address.family = AF_INET;
        return true;
    }
    if (::inet_pton(AF_INET6, withoutZone.c_str(), &address.v6) != 1)
        return false;
    address.family = AF_INET6;
    if (IN6_IS_ADDR_V4MAPPED(&address.v6))
    {
        address.family = AF_INET;
        std::memcpy(&address.v4, &address.v6.s6_addr[12], sizeof(address.v4));
    }
    return true;
}

int listSystemAddresses(std::vector<std::string>& addresses)
{
    struct ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return errno;
    std::vector<std::string> result;
    char text[INET6_ADDRSTRLEN] = {};
    for (struct ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next)
    {
        if (entry->ifa_addr == nullptr)
            continue;
        const int family = entry->ifa_addr->sa_family;
        // Families other than IPv4 and IPv6 leave raw null and are skipped.
        const void* raw = nullptr;
        if (family == AF_INET)
            raw = &reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr;
        else if (family == AF_INET6)
            raw = &reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr)->sin6_addr;
        if (raw != nullptr && ::inet_ntop(family, raw, text, sizeof(text)) != nullptr)
            result.emplace_back(text);
    }
    ::freeifaddrs(list);
    // The caller's vector changes only when getifaddrs succeeds.
    addresses.swap(result);
    return 0;
}
} // namespace

int listInterfaceAddresses(std::vector<std::string>& addresses)
{
    InterfaceAddressSource source;
    {
        std::lock_guard<std::mutex> lock(sourceMutex);
        source = testSource;
    }
    return source ? source(addresses) : listSystemAddresses(addresses);
}

bool isLocalAddress(const std::string& text)
{
    ParsedAddress address;
    if (!parse(text, address))
        return false;
    // Loopback is decided without listing interfaces.
    if (address.isLoopback())
        return true;
    std::vector<std::string> interfaceAddresses;
    // When listing fails, the address counts as not local.
    if (listInterfaceAddresses(interfaceAddresses) != 0)
        return false;
    for (const std::string& candidateText : interfaceAddresses)
    {
        ParsedAddress candidate;
        if (parse(candidateText, candidate) && candidate == address)
            return true;
    }
    return false;
}

void setInterfaceAddressSource(InterfaceAddressSource source)
{
    std::lock_guard<std::mutex> lock(sourceMutex);
    testSource = std::move(source);
}
} // namespace Quarn::Platform

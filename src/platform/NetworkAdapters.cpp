/*
 * Lists the kernel's network interfaces, each with whether it is up and running and whether it
 * carries a default route, or hands the listing to a function that tests install. The
 * default-route names are parsed once from the route table text. Each interface from if_nameindex
 * is then checked for its flags through one datagram socket and matched against those names. The
 * test source is shared state under a mutex. listNetworkAdapters copies it out under the lock and
 * calls it after the lock is released.
 */
#include "platform/NetworkAdapters.h"

#include <Poco/NumberParser.h>

#include <cerrno>
#include <fstream>
#include <mutex>
#include <net/if.h>
#include <net/route.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Quarn::Platform
{
namespace
{
const char* const routeTablePath = "/proc/net/route";

std::mutex sourceMutex;
NetworkAdapterSource testSource;

bool isUp(int sock, const std::string& name)
{
    // The request is zeroed and at most IFNAMSIZ-1 bytes of the name are copied, so the name stays
    // terminated; a longer name is cut.
    ifreq request{};
    name.copy(request.ifr_name, IFNAMSIZ - 1);
    if (::ioctl(sock, SIOCGIFFLAGS, &request) != 0)
        return false;
    // Both flags must be set: an interface that is up but not running counts as not up.
    return (request.ifr_flags & IFF_UP) && (request.ifr_flags & IFF_RUNNING);
}

int listSystemAdapters(std::vector<NetworkAdapter>& adapters)
{
    std::ifstream in(routeTablePath);
    // Opening a stream need not set errno, so ENOENT stands in; a failure never returns 0.
    if (!in)
        return errno != 0 ? errno : ENOENT;
    std::ostringstream table;
    table << in.rdbuf();
    std::vector<std::string> withDefaultRoute = parseDefaultRouteInterfaces(table.str());

    struct if_nameindex* names = ::if_nameindex();
    if (names == nullptr)
        return errno;
    int sock = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0)
    {
        int error = errno;
        ::if_freenameindex(names);
        return error;
    }
    std::vector<NetworkAdapter> result;
    // The kernel's array ends with an entry whose index is 0 and whose name is null.
    for (struct if_nameindex* entry = names; entry->if_index != 0 && entry->if_name != nullptr; ++entry)
    {
        NetworkAdapter adapter;
        adapter.name = entry->if_name;
        adapter.up = isUp(sock, adapter.name);
        for (const auto& name : withDefaultRoute)
            adapter.hasGateway = adapter.hasGateway || name == adapter.name;
        result.push_back(adapter);
    }
    ::close(sock);
    ::if_freenameindex(names);
    // The result is swapped in only here, so `adapters` stays unchanged on every failure above.
    adapters.swap(result);
    return 0;
}
} // namespace

std::vector<std::string> parseDefaultRouteInterfaces(const std::string& routeTable)
{
    // Columns: Iface Destination Gateway Flags RefCnt Use Metric Mask MTU Window IRTT,
    // addresses and flags in hexadecimal. The first line is the header.
    std::vector<std::string> interfaces;
    std::istringstream lines(routeTable);
    std::string line;
    // The first line is the header and is skipped.
    std::getline(lines, line);
    while (std::getline(lines, line))
    {
        std::istringstream columns(line);
        std::string name, destination, gateway, flags, refCount, use, metric, mask;
        // A line with fewer than eight columns is skipped.
        if (!(columns >> name >> destination >> gateway >> flags >> refCount >> use >> metric >> mask))
            continue;
        unsigned destinationValue = 1, maskValue = 1, flagValue = 0;
        if (!Poco::NumberParser::tryParseHex(destination, destinationValue) ||
            !Poco::NumberParser::tryParseHex(mask, maskValue) ||
            !Poco::NumberParser::tryParseHex(flags, flagValue))
            continue;
        // A default route has destination 0 and mask 0. For example, "eth0 00000000 … 0003 …
        // 00000000" has the RTF_UP bit set in its flags, so eth0 is listed.
        if (destinationValue == 0 && maskValue == 0 && (flagValue & RTF_UP))
            interfaces.push_back(name);
    }
    return interfaces;
}

int listNetworkAdapters(std::vector<NetworkAdapter>& adapters)
{
    NetworkAdapterSource source;
    {
        std::lock_guard<std::mutex> lock(sourceMutex);
        source = testSource;
    }
    // The source is called outside the lock, so it may itself call setNetworkAdapterSource without
    // deadlocking.
    return source ? source(adapters) : listSystemAdapters(adapters);
}

void setNetworkAdapterSource(NetworkAdapterSource source)
{
    std::lock_guard<std::mutex> lock(sourceMutex);
    testSource = std::move(source);
}
} // namespace Quarn::Platform

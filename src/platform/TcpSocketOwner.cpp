#include "platform/TcpSocketOwner.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/time.h>
#include <unistd.h>

namespace Quarn::Platform
{
namespace
{
// The kernel's states of a TCP socket that have no owner of their own or are no connection.
constexpr unsigned char kTimeWait = 6;
constexpr unsigned char kListen = 10;
// The kernel answers at once; a lost answer must not hold the caller.
constexpr long kAnswerWaitMicroseconds = 200000;

// Set once a lookup found a socket: the kernel can look TCP sockets up, so
// that its "no such socket" means just that.
std::atomic<bool> lookupsAnswer{false};

// One end as the kernel's lookup takes it.
struct End
{
    unsigned char family = 0;
    __be16 port = 0;
    __be32 address[4] = {0, 0, 0, 0};
};

bool endOf(const sockaddr_storage& storage, End& end)
{
    if (storage.ss_family == AF_INET)
    {
        sockaddr_in ipv4;
        std::memcpy(&ipv4, &storage, sizeof ipv4);
        end.family = AF_INET;
        end.port = ipv4.sin_port;
        std::memcpy(&end.address[0], &ipv4.sin_addr, 4);
        return true;
    }
    if (storage.ss_family != AF_INET6)
        return false;
    sockaddr_in6 ipv6;
    std::memcpy(&ipv6, &storage, sizeof ipv6);
    end.port = ipv6.sin6_port;
    if (IN6_IS_ADDR_V4MAPPED(&ipv6.sin6_addr))
    {
        end.family = AF_INET;
        std::memcpy(&end.address[0], ipv6.sin6_addr.s6_addr + 12, 4);
    }
    else
    {
        end.family = AF_INET6;
        std::memcpy(end.address, ipv6.sin6_addr.s6_addr, 16);
    }
    return true;
}

struct Request
{
    nlmsghdr header;
    inet_diag_req_v2 body;
};

// An address of the kernel's lookup as an IPv6 address (IPv4 as IPv4-mapped).
void asIpv6(unsigned char family, const __be32 (&address)[4], unsigned char (&bytes)[16])
{
    if (family == AF_INET6)
    {
        std::memcpy(bytes, address, 16);
        return;
    }
    std::memset(bytes, 0, 10);
    bytes[10] = 0xFF;
    bytes[11] = 0xFF;
    std::memcpy(bytes + 12, &address[0], 4);
}

bool sameAddress(unsigned char family, const __be32 (&address)[4], unsigned char otherFamily,
                 const __be32 (&other)[4])
{
    unsigned char first[16];
    unsigned char second[16];
    asIpv6(family, address, first);
    asIpv6(otherFamily, other, second);
    return std::memcmp(first, second, sizeof first) == 0;
}

// The answer names the socket asked for (not a listener the kernel fell back
// to). A socket of a dual-stack listener answers an IPv4 question in IPv6 terms.
bool answersFor(const inet_diag_msg& answer, const Request& request)
{
    const inet_diag_sockid& asked = request.body.id;
    const unsigned char family = request.body.sdiag_family;
    return answer.id.idiag_sport == asked.idiag_sport && answer.id.idiag_dport == asked.idiag_dport &&
           sameAddress(answer.idiag_family, answer.id.idiag_src, family, asked.idiag_src) &&
           sameAddress(answer.idiag_family, answer.id.idiag_dst, family, asked.idiag_dst) &&
           answer.idiag_state != kListen;
}

// The system's macros that walk a netlink answer compare its unsigned lengths
// with a signed one.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
TcpSocketOwnerLookup readAnswer(int channel, const Request& request, long& owner)
{
    alignas(nlmsghdr) char buffer[8192];
    const ssize_t received = ::recv(channel, buffer, sizeof buffer, 0);
    if (received <= 0)
        return TcpSocketOwnerLookup::Unavailable;
    int length = static_cast<int>(received);
    for (const nlmsghdr* header = reinterpret_cast<const nlmsghdr*>(buffer); NLMSG_OK(header, length);
         header = NLMSG_NEXT(header, length))
    {
        if (header->nlmsg_type == NLMSG_ERROR)
        {
            const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
            return error->error == -ENOENT && lookupsAnswer.load() ? TcpSocketOwnerLookup::NotFound
                                                                   : TcpSocketOwnerLookup::Unavailable;
        }
        if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
            header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
            continue;
        inet_diag_msg answer;
        std::memcpy(&answer, NLMSG_DATA(header), sizeof answer);
        if (!answersFor(answer, request))
            return lookupsAnswer.load() ? TcpSocketOwnerLookup::NotFound : TcpSocketOwnerLookup::Unavailable;
        lookupsAnswer = true;
        if (answer.idiag_state == kTimeWait)
            return TcpSocketOwnerLookup::NotFound;
        owner = static_cast<long>(answer.idiag_uid);
        return TcpSocketOwnerLookup::Found;
    }
    return TcpSocketOwnerLookup::Unavailable;
}
#pragma GCC diagnostic pop
} // namespace

TcpSocketOwnerLookup lookUpTcpSocketOwner(const sockaddr_storage& local, const sockaddr_storage& remote,
                                          long& owner)
{
    End near;
    End far;
    if (!endOf(local, near) || !endOf(remote, far) || near.family != far.family)
        return TcpSocketOwnerLookup::Unavailable;
    Request request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.body.sdiag_family = near.family;
    request.body.sdiag_protocol = IPPROTO_TCP;
    request.body.idiag_states = ~0U;
    request.body.id.idiag_sport = near.port;
    request.body.id.idiag_dport = far.port;
    std::memcpy(request.body.id.idiag_src, near.address, sizeof near.address);
    std::memcpy(request.body.id.idiag_dst, far.address, sizeof far.address);
    request.body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    request.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    // Made by the calling thread: the lookup is of the thread's network namespace.
    const int channel = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (channel < 0)
        return TcpSocketOwnerLookup::Unavailable;
    timeval wait{0, kAnswerWaitMicroseconds};
    ::setsockopt(channel, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    TcpSocketOwnerLookup result = TcpSocketOwnerLookup::Unavailable;
    if (::sendto(channel, &request, sizeof request, 0, reinterpret_cast<const sockaddr*>(&kernel),
                 sizeof kernel) == static_cast<ssize_t>(sizeof request))
        result = readAnswer(channel, request, owner);
    ::close(channel);
    return result;
}
} // namespace Quarn::Platform

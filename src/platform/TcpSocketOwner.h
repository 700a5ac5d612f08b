#pragma once

// The owner of one TCP socket of this machine, asked of the kernel by the
// socket's two ends (the sock_diag netlink interface): one question answered
// from the kernel's hash of connections, whatever the number of sockets,
// where the system's table of TCP sockets costs a line read and parsed per
// socket of the machine.

#include <sys/socket.h>

namespace Quarn::Platform
{
enum class TcpSocketOwnerLookup
{
    Found,
    // No connected socket of the namespace has these ends (or it is in
    // TIME_WAIT, which has no owner any more).
    NotFound,
    // The kernel could not be asked, or did not say; the caller looks elsewhere.
    Unavailable,
};

// The user id that owns the connected TCP socket, of the calling thread's
// network namespace, whose local end is `local` and whose remote end is
// `remote` (an IPv4-mapped IPv6 address counts as its IPv4 address); set in
// `owner` when Found. A listening socket is never the answer. The kernel
// reports a socket it does not know and a kind of socket it cannot look up
// alike: NotFound is told only once a lookup of this process has found a
// socket, Unavailable before.
TcpSocketOwnerLookup lookUpTcpSocketOwner(const sockaddr_storage& local, const sockaddr_storage& remote,
                                          long& owner);
} // namespace Quarn::Platform

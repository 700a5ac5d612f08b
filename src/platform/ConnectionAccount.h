#pragma once

// The account behind the other end of a TCP connection within this machine:
// which user a local service that this process talks to runs as. Asked of the
// kernel for the one socket (TcpSocketOwner), else read from the system's
// table of TCP sockets (/proc/net/tcp and /proc/net/tcp6), each of the calling
// thread's network namespace, which names the owner of every socket of it.

namespace Quarn::Platform
{
// The user id that owns the socket at the other end of the connected TCP
// socket `socketDescriptor` of this process: the socket of this machine (and
// network namespace) whose local address is this socket's peer and whose peer
// is this socket's local address, in either table (an IPv4 connection that a
// dual-stack listener accepted is listed as its IPv4-mapped IPv6 address). An
// accepted socket belongs to the account that made its listening socket, so for
// a connection to a service it is the account the service runs as. -1 when the
// descriptor is no connected TCP socket, or when no such socket is listed (the
// peer is on another machine or in another namespace, or the connection ended).
long accountAtFarEnd(int socketDescriptor);
} // namespace Quarn::Platform

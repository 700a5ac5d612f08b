#pragma once

#include "utils/SocketConstants.h"

#include <Poco/Net/Socket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Timespan.h>
#include <Poco/Types.h>
#include <Poco/Util/AbstractConfiguration.h>

#include <functional>
#include <string>

namespace Quarn::Utils
{
// Applies the configured "network_socket_options" (buffer sizes, time-outs,
// keep-alive) to a connected or accepted socket and puts it into blocking mode.
// An unset option (-1) leaves the system's value. Keep-alive probes early and
// often (SocketConstants::keepAliveIdleSeconds and the two after it), so that
// where it is on a peer gone without a goodbye is found within seconds.
// Configuration and socket errors pass to the caller.
void applySocketOptions(Poco::Net::Socket& socket, const Poco::Util::AbstractConfiguration& config);

// The bound of a handshake, and of every send, receive and exchange of the
// agent with the scheduler: SocketConstants::handshakeTimeoutSeconds, or the
// configured send or receive time-out of the socket options when one is set
// (above 0) and shorter.
Poco::Timespan handshakeTimeout(const Poco::Util::AbstractConfiguration& config);

// Connects the socket to the address, trying up to `attempts` times back to back,
// each attempt bounded at `timeout` (20 seconds unless given). After a failed
// attempt the socket is replaced by a fresh one. Refusals are logged only when
// `logRefused` is set. A connected socket sends each write at once (no
// coalescing of small writes). Never throws.
bool connectSocket(const Poco::Net::SocketAddress& address, Poco::Net::StreamSocket& socket,
                   Poco::UInt32 attempts, bool logRefused,
                   const Poco::Timespan& timeout = Poco::Timespan(SocketConstants::connectTimeoutSeconds, 0));

// One attempt to connect the socket, bounded at `timeout`, logging nothing. On
// failure the socket is replaced by a fresh one and `reason` says why in a few
// words: "connection refused", "timed out", or the system's text (such as "No
// route to host"). A connected socket sends each write at once. Never throws.
bool connectSocketSayingWhy(const Poco::Net::SocketAddress& address, Poco::Net::StreamSocket& socket,
                            const Poco::Timespan& timeout, std::string& reason);

// Shuts the socket down and closes it, ignoring every error.
void closeSocket(Poco::Net::StreamSocket& socket);

// True when the peer has closed its side of the connection (or reset it, or
// the socket was shut down or closed here): the next receive would end. Data
// the peer sent is left to be received; with data waiting the answer is false.
// Does not block; never throws.
bool peerHasClosed(Poco::Net::StreamSocket& socket);
// True when the peer ended the connection in order (it closed its side, and
// this side has not: bytes it sent before may still wait to be read). False
// after a reset or a time-out, for a socket shut down or closed here, and
// while the connection is open. Never throws.
bool peerEndedInOrder(const Poco::Net::StreamSocket& socket);

// The peer address of the socket as text ("address:port"). When the socket can
// no longer tell it (a reset connection), `remembered` is returned instead;
// never throws.
std::string peerAddressText(const Poco::Net::Socket& socket, const std::string& remembered = std::string());

// The local address of the socket as text ("address:port"); empty when the
// socket cannot tell it. Never throws.
std::string localAddressText(const Poco::Net::Socket& socket);

// Sets `text` to the peer address of the socket and returns true, or returns
// false and leaves `text` alone when the socket cannot tell it.
bool tryPeerAddressText(const Poco::Net::Socket& socket, std::string& text);

// Sends the bytes of the file at `path` on the socket: as many bytes as the file
// held when the call started. Only a regular file is read, opened once without
// following a link (Platform::openRegularFileForReading). Returns the count sent (the file's size on
// success, less when the file shrank meanwhile), or -1 when the file cannot be
// read, the socket fails or a send makes no progress. Never throws. When given,
// `goOn` is asked after each chunk with the count sent so far; false stops the
// send there (the caller sees the short count).
Poco::Int64 sendFile(Poco::Net::StreamSocket& socket, const std::string& path,
                     const std::function<bool(Poco::Int64)>& goOn = {});
// The same for a file the caller opened already (and closes): the descriptor
// is read from where it stands; `path` only names the file in the log.
Poco::Int64 sendOpenFile(Poco::Net::StreamSocket& socket, int fd, const std::string& path,
                         const std::function<bool(Poco::Int64)>& goOn = {});
} // namespace Quarn::Utils

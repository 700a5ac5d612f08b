#pragma once

// Fixed values and log texts of the transport: message frames, files sent
// behind a message, socket options and connecting.

#include <Poco/Types.h>

namespace Quarn::Utils::SocketConstants
{
// A frame is: frameStart, the payload length as nine decimal digits, the
// payload, frameEnd.
constexpr char frameStart = '\x1D';
constexpr char frameEnd = '\x1E';
constexpr int frameLengthDigits = 9;
constexpr int frameHeaderLength = 1 + frameLengthDigits;
constexpr int frameOverhead = frameHeaderLength + 1;
// The largest payload this side sends or accepts.
constexpr int maxPayloadLength = 64 * 1024 * 1024;
// Every read from a connection takes at most this many bytes.
constexpr int readBufferSize = 2000;
// A file transfer gives up this long after it started.
constexpr int receiveFileTimeoutSeconds = 120;
// Each connection attempt gives up after this long.
constexpr int connectTimeoutSeconds = 20;
// A connection from an agent to another program of the cluster (the scheduler,
// another agent) gives up after this long: on the cluster's network the answer
// takes far less, so an address that does not answer in this time is not
// reached (a lost first packet is sent again within it).
constexpr int clusterConnectBoundSeconds = 3;
// A handshake (connect, "Connect" and its answer) is bound at this many seconds,
// or at the socket time-out when one shorter is configured (handshakeTimeout).
constexpr int handshakeTimeoutSeconds = 10;
// A send on a connection that a service accepted gives up after this long
// without progress, unless the configured socket options set a send time-out.
constexpr int serverSendTimeoutSeconds = 60;

// Keep-alive, where it is on: the first probe after this many seconds without
// traffic, then one a second, and the connection ends when this many go
// unanswered. A peer whose machine is gone is found within about six seconds
// (one replaced at its address answers the first probe with a reset), where
// the system's defaults take over two hours.
constexpr int keepAliveIdleSeconds = 3;
constexpr int keepAliveIntervalSeconds = 1;
constexpr int keepAliveProbes = 3;

// Configuration keys of the socket options and their defaults.
constexpr const char* keySendBufferSize = "network_socket_options.socket_send_buffer_size_bytes";
constexpr const char* keySendTimeout = "network_socket_options.socket_send_timeout_secs";
constexpr const char* keyReceiveBufferSize = "network_socket_options.socket_receive_buffer_size_bytes";
constexpr const char* keyReceiveTimeout = "network_socket_options.socket_receive_timeout_secs";
constexpr const char* keyKeepAlive = "network_socket_options.use_socket_keep_alive";
constexpr int optionUnset = -1;

namespace Texts
{
// Sending a message.
constexpr const char* sendFailedCode =
    "Failed to send data to '%s' with error code '%d' [data length was %d]";
constexpr const char* sendPartial =
    "Failed to send all of data to '%s'. Sent only '%d' of '%d'. Sending next chunk...";
constexpr const char* sendRefused =
    "Failed to send data to '%s'. Connection refused. Check if destination is alive ('%s [%d]')";
constexpr const char* sendAborted =
    "Failed to send data to '%s'. Connection aborted. Check if destination is alive ('%s [%d]')";
constexpr const char* sendReset =
    "Failed to send data to '%s'. Connection reset. Check if destination is alive ('%s [%d]')";
constexpr const char* sendTimeout = "Failed to send data to '%s'. Timeout with error '%s [%d]'";
constexpr const char* sendError = "Failed to send data to '%s' with error '%s [%d]'";
constexpr const char* sendErrorWhat = "Failed to send data to '%s' with error '%s'";
constexpr const char* sendErrorUnknown = "Failed to send data to '%s'";
constexpr const char* sendTooLarge = "Refusing to send a message of %z bytes to '%s'. The limit is %d bytes";

// Receiving a message.
constexpr const char* peerClosed = "No more data received from '%s'. Peer must have closed Socket";
constexpr const char* badHeader = "RCV: could not read msg length data. Discarding unprocessedBuffer";
constexpr const char* headerTooLarge =
    "RCV: msg length %s exceeds the limit of %d bytes. Discarding unprocessedBuffer";
constexpr const char* frameOverrun =
    "RCV: no end of frame within the announced length of %d bytes. Discarding unprocessedBuffer";
constexpr const char* endWithoutHeader = "RCV: end of frame without a frame header. Discarding %z bytes";
constexpr const char* lengthMismatch =
    "Message received does not match length %u for '%s'. Expecting '%d'. Ignoring it.";
constexpr const char* receiveRefused =
    "Failed to receive data from '%s'. Connection refused. Check if destination is alive ('%s [%d]')";
constexpr const char* receiveAborted =
    "Failed to receive data from '%s'. Connection aborted. Check if destination is alive ('%s [%d]')";
constexpr const char* receiveReset =
    "Failed to receive data from '%s'. Connection reset. Check if destination is alive ('%s [%d]')";
constexpr const char* receiveTimeout = "Failed to receive data from '%s'. Timeout with error '%s [%d]'";
constexpr const char* receiveClosedSocket =
    "Failed to receive data from '%s' with error '%s [%d]'. Socket found to closed by peer";
constexpr const char* receiveError = "Failed to receive data from '%s' with error '%s [%d]'";
constexpr const char* receiveErrorWhat = "Failed to receive data from '%s' with error '%s'";
constexpr const char* receiveErrorUnknown = "Failed to receive data from '%s'";

// Receiving a file.
constexpr const char* fileFromBuffer =
    "ReceiveFile file '%s' - processing %u bytes of unprocessedBuffer buffer to file";
constexpr const char* fileShortWrite =
    "ReceiveFile ***** file '%s' - failed to write all %u bytes of buffer to file";
constexpr const char* fileOpenFailed =
    "Failed to open the receive file '%s' from '%s' with err '%d'. Discarding its %Lu bytes";
constexpr const char* fileCloseFailed = "Failed to fclose the receive file '%s' from '%s' with err '%d'";
// The name of bytes taken off the connection without being written.
constexpr const char* discardedFile = "(discarded)";
constexpr const char* fileTimeout = "Timeout trying to receive file '%s' from '%s'";
constexpr const char* fileRefused =
    "Failed to receive file '%s' from '%s'. Connection refused. Check if destination is alive ('%s [%d]')";
constexpr const char* fileAborted =
    "Failed to receive file '%s' from '%s'. Connection aborted. Check if destination is alive ('%s [%d]')";
constexpr const char* fileReset =
    "Failed to receive file '%s' from '%s'. Connection reset. Check if destination is alive ('%s [%d]')";
constexpr const char* fileReceiveTimeout =
    "Failed to receive file '%s' from '%s'. Timeout with error '%s [%d]'";
constexpr const char* fileReceiveError = "Failed to receive file '%s' from '%s' with error '%s [%d]'";
constexpr const char* fileReceiveErrorWhat = "Failed to receive file '%s' from '%s' with error '%s'";
constexpr const char* fileReceiveErrorUnknown = "Failed to receive file '%s' from '%s'";

// Sending a file.
constexpr const char* sendFileRefused =
    "Failed to send file '%s' to '%s'. Connection refused. Check if destination is alive ('%s [%d]')";
constexpr const char* sendFileAborted =
    "Failed to send file '%s' to '%s'. Connection aborted. Check if destination is alive ('%s [%d]')";
constexpr const char* sendFileReset =
    "Failed to send file '%s' to '%s'. Connection reset. Check if destination is alive ('%s [%d]')";
constexpr const char* sendFileTimeout = "Failed to send file '%s' to '%s'. Timeout with error '%s [%d]'";
constexpr const char* sendFileError = "Failed to send file '%s' to '%s' with error '%s [%d]'";
constexpr const char* sendFileErrorWhat = "Failed to send file '%s' to '%s' with error '%s'";
constexpr const char* sendFileErrorUnknown = "Failed to send file '%s' to '%s'";

// A server's connections after their handshake (the peer address first, then
// the connections of its address and of all peers): the oldest idle one gives
// way to a new one beyond the limits of OpenConnections.
constexpr const char* connectionGaveWayToPeer =
    "Closing idle connection from '%s': its address has %z of the %z open connections";
constexpr const char* connectionGaveWayToAll =
    "Closing idle connection from '%s': its address has %z and all peers %z open connections";
// The same for a connection from this machine, counted per account (the
// account's user id in place of the address's count).
constexpr const char* connectionGaveWayToAccount =
    "Closing idle connection from '%s': its account %ld has %z of the %z open connections";
constexpr const char* connectionGaveWayToAllAccount =
    "Closing idle connection from '%s': its account %ld has %z and all peers %z open connections";
// Lines about a peer's connections left out of the log (their count, the peer).
constexpr const char* peerLinesLeftOut = "%z lines about the connections of '%s' were left out of the log";
constexpr const char* connectionRefusedFull =
    "Refusing connection from '%s': %z connections are open and none of them is idle";
constexpr const char* connectionIdleClosed = "Closing connection from '%s': silent for %d s";
// A connection whose message not yet whole would make its peer's connections
// hold more than their bound (the bytes they would hold, the bound).
constexpr const char* unfinishedBeyondBound =
    "Closing connection from '%s': the unfinished messages of its address would hold %z bytes, more than "
    "the %z allowed";
constexpr const char* unfinishedBeyondBoundAccount =
    "Closing connection from '%s': the unfinished messages of its account %ld would hold %z bytes, more than "
    "the %z allowed";

// Socket options and connecting.
constexpr const char* optionsSummary =
    "Socket to '%s' now has options : sendbuffersize '%d', recvBufferSize '%d', sendTimeoutSecs '%?d' "
    "microsecs, recvTimeoutSecs '%?d' microsecs";
constexpr const char* connectRefused = "Failed to connect at '%s'. Connection refused ('%s [%d]')";
constexpr const char* connectAborted = "Failed to connect at '%s'. Connection aborted ('%s [%d]')";
constexpr const char* connectReset = "Failed to connect at '%s'. Connection reset ('%s [%d]')";
constexpr const char* connectTimeout = "Failed to connect at '%s'. Timeout with error '%s [%d]'";
constexpr const char* connectError = "Failed to connect at '%s' with error '%s [%d]'";
constexpr const char* connectErrorWhat = "Failed to connect at '%s' with error '%s'";
constexpr const char* connectErrorUnknown = "Failed to connect at '%s'";
// Why a connection failed, in the words a warning shows.
constexpr const char* reasonRefused = "connection refused";
constexpr const char* reasonTimedOut = "timed out";
constexpr const char* reasonUnknown = "unknown error";
} // namespace Texts
} // namespace Quarn::Utils::SocketConstants

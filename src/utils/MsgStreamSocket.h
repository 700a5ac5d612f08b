#pragma once

#include "utils/SocketConstants.h"

#include <Poco/Net/StreamSocket.h>
#include <Poco/Types.h>

#include <cstdio>
#include <functional>
#include <limits>
#include <string>

namespace Quarn::Utils
{
// The traffic of one TCP connection: messages travel as frames (0x1D, the
// payload length as nine digits, the payload, 0x1E), and a file may follow the
// message that announces it as raw bytes. Bytes read beyond a frame are kept for
// the next call. An instance belongs to one thread at a time.
//
// Failures are reported by result and a log line; only these exceptions reach
// the caller: Poco::Net::InvalidSocketException from receiving,
// Poco::TimeoutException from receiveMessage with rethrowTimeout, and
// Poco::Net::ConnectionAbortedException from sending.
class MsgStreamSocket
{
public:
    // receiveFile's result when the target file could not be opened, written or
    // closed; the announced bytes have still been taken off the connection.
    static constexpr Poco::UInt64 receiveFileFailed = std::numeric_limits<Poco::UInt64>::max();

    // Creates and owns a new, unconnected socket (connect it through getSocket).
    MsgStreamSocket();
    // Wraps the caller's socket, which must outlive this instance.
    explicit MsgStreamSocket(Poco::Net::StreamSocket* socket);
    virtual ~MsgStreamSocket();
    MsgStreamSocket(const MsgStreamSocket&) = delete;
    MsgStreamSocket& operator=(const MsgStreamSocket&) = delete;

    // Receives one message. False on a closed peer, a failure, a broken frame
    // or an empty payload. With rethrowTimeout a receive time-out reaches the
    // caller (a partial frame stays buffered for the next call).
    virtual bool receiveMessage(std::string& message, bool rethrowTimeout = false);
    // Sends one message as a frame; false when it could not all be sent or the
    // payload exceeds the limit. A send that fails (the peer stopped reading
    // for the send time-out, or the connection broke) also shuts the
    // connection down, so that no further message is received or sent on it.
    virtual bool sendMessage(const std::string& payload);
    // Sends the request and receives a non-empty reply.
    virtual bool sendAndReceive(const std::string& request, std::string& reply);
    virtual Poco::Net::StreamSocket* getSocket();
    // Whether bytes that came after the last message are held here unread: a
    // next message may be whole among them, which a poll of the socket never shows.
    bool holdsUnreadBytes() const { return !unprocessedBuffer_.empty(); }
    // The largest payload a received frame may announce (at most, and by
    // default, SocketConstants::maxPayloadLength); a larger one is refused
    // from its header, before its payload is read.
    void setReceiveLimit(int bytes);
    // Told the bytes the stream holds of a message not yet whole each time a
    // receive adds to them or ends with fewer (0 once the message is whole);
    // a false answer drops them and ends the receive (false, as for a closed
    // peer). Empty: no check.
    using HeldBytesCheck = std::function<bool(size_t bytes)>;
    void setHeldBytesCheck(HeldBytesCheck check);
    // Writes the `size` bytes that follow the last message into the file at
    // `path` (created or truncated). Returns the count taken from the
    // connection; the transfer succeeded only when it equals `size`.
    virtual Poco::UInt64 receiveFile(const std::string& path, Poco::UInt64 size);
    // The same into the open descriptor `fd` (taken over and closed; -1: the
    // bytes are only taken off the connection and the transfer fails); `path`
    // names the file in log lines.
    virtual Poco::UInt64 receiveFileInto(int fd, const std::string& path, Poco::UInt64 size);
    // Takes the `size` bytes that follow the last message off the connection
    // without writing them anywhere (a file the receiver refused), so that the
    // next frame is read in step. Returns the count taken; less than `size` when
    // the peer closed, the connection failed or the file time-out ran out.
    virtual Poco::UInt64 discardBytes(Poco::UInt64 size);
    // Replaces `frame` by the frame of `payload`.
    virtual void frameMessage(const std::string& payload, std::string& frame);
    // Appends the first `count` bytes of the read buffer to the unprocessed
    // bytes and looks for a complete frame; true when one was found and its
    // payload stored in `message`. `messageLength` and `frameLength` describe
    // the header of the frame found or being received (0 when none).
    virtual bool extractMessage(int count, int& messageLength, int& frameLength, std::string& message);

private:
    enum class Scan
    {
        Incomplete, // no complete frame yet: read more
        Message,    // a frame was completed
        Broken      // the stream broke the framing rules; logged, bytes dropped
    };

    Scan scan(std::string& message);
    void resetScan();
    // Tells the check of the bytes held now, when they changed; false when it refused them (dropped).
    bool reportHeldBytes();
    // Gives back the room a large message left in the buffer.
    void shrinkBuffer();
    void endConnection();
    void rememberPeer();
    std::string peer() const;
    // Takes `size` bytes off the connection, the buffered ones first, writing
    // them to `file` when there is one and it has not failed; the count taken.
    Poco::UInt64 takeBytes(std::FILE* file, const std::string& path, Poco::UInt64 size, bool& fileFailed);
    bool writeToFile(std::FILE* file, const char* data, size_t count, const std::string& path);

    Poco::Net::StreamSocket* socket_;
    bool ownsSocket_;
    std::string unprocessedBuffer_;
    char readBuffer_[SocketConstants::readBufferSize];
    // The scan of unprocessedBuffer_ resumes where it stopped. While a frame is
    // being received its 0x1D is the first byte of the buffer.
    size_t scanPosition_ = 0;
    bool inFrame_ = false;
    bool headerParsed_ = false;
    int messageLength_ = 0;
    int receiveLimit_ = SocketConstants::maxPayloadLength;
    // The peer as it was while the connection was sound.
    std::string peerAddress_;
    HeldBytesCheck heldBytesCheck_;
    size_t reportedHeldBytes_ = 0;
};
} // namespace Quarn::Utils

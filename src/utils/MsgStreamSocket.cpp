/*
 * Carries length-framed text messages and raw file bytes over one stream socket. sendMessage
 * frames a payload as a start byte, a zero-padded decimal length, the payload and an end byte.
 * receiveMessage reads into a buffer of unprocessed bytes and lets scan, whose position and header
 * state persist between calls, cut whole frames out of it. Bytes that arrive beyond a frame stay
 * buffered, so the next receive, or takeBytes when a file follows a message, uses them first. An
 * optional check hears how many bytes are held and may make a receive drop them.
 */
#include "utils/MsgStreamSocket.h"

#include "platform/FileSystem.h"

#include "utils/LogRedaction.h"
#include "utils/Socket.h"
#include "utils/SocketFailure.h"

#include <Poco/Logger.h>
#include <Poco/NumberFormatter.h>
#include <Poco/Timestamp.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <utility>
#include <vector>

namespace Quarn::Utils
{
namespace Constants = SocketConstants;
namespace Lines = SocketConstants::Texts;
using Priority = Poco::Message::Priority;

namespace
{
// Rows follow the failure kinds in the order named beside them. On a receive, a time-out or a
// closed socket logs at debug priority and the other kinds at information.
const SocketFailureTexts receiveFailureTexts = {{
    {Priority::PRIO_INFORMATION, Lines::receiveRefused},     // Refused
    {Priority::PRIO_INFORMATION, Lines::receiveAborted},     // Aborted
    {Priority::PRIO_INFORMATION, Lines::receiveReset},       // Reset
    {Priority::PRIO_DEBUG, Lines::receiveTimeout},           // Timeout
    {Priority::PRIO_DEBUG, Lines::receiveClosedSocket},      // InvalidSocket
    {Priority::PRIO_DEBUG, Lines::receiveClosedSocket},      // NotASocket
    {Priority::PRIO_INFORMATION, Lines::receiveError},       // Net
    {Priority::PRIO_INFORMATION, Lines::receiveError},       // Other
    {Priority::PRIO_INFORMATION, Lines::receiveErrorWhat},   // Standard
    {Priority::PRIO_INFORMATION, Lines::receiveErrorUnknown} // Unknown
}};

// Same order. Only an aborted send logs at debug, and sendMessage rethrows that kind after logging
// it.
const SocketFailureTexts sendFailureTexts = {{
    {Priority::PRIO_INFORMATION, Lines::sendRefused},     // Refused
    {Priority::PRIO_DEBUG, Lines::sendAborted},           // Aborted
    {Priority::PRIO_INFORMATION, Lines::sendReset},       // Reset
    {Priority::PRIO_INFORMATION, Lines::sendTimeout},     // Timeout
    {Priority::PRIO_INFORMATION, Lines::sendError},       // InvalidSocket
    {Priority::PRIO_INFORMATION, Lines::sendError},       // NotASocket
    {Priority::PRIO_INFORMATION, Lines::sendError},       // Net
    {Priority::PRIO_INFORMATION, Lines::sendError},       // Other
    {Priority::PRIO_INFORMATION, Lines::sendErrorWhat},   // Standard
    {Priority::PRIO_INFORMATION, Lines::sendErrorUnknown} // Unknown
}};

// Same order, for the bytes of a file. Every kind logs at information, and the texts receive the
// path as well as the peer.
const SocketFailureTexts receiveFileFailureTexts = {{
    {Priority::PRIO_INFORMATION, Lines::fileRefused},            // Refused
    {Priority::PRIO_INFORMATION, Lines::fileAborted},            // Aborted
    {Priority::PRIO_INFORMATION, Lines::fileReset},              // Reset
    {Priority::PRIO_INFORMATION, Lines::fileReceiveTimeout},     // Timeout
    {Priority::PRIO_INFORMATION, Lines::fileReceiveError},       // InvalidSocket
    {Priority::PRIO_INFORMATION, Lines::fileReceiveError},       // NotASocket
    {Priority::PRIO_INFORMATION, Lines::fileReceiveError},       // Net
    {Priority::PRIO_INFORMATION, Lines::fileReceiveError},       // Other
    {Priority::PRIO_INFORMATION, Lines::fileReceiveErrorWhat},   // Standard
    {Priority::PRIO_INFORMATION, Lines::fileReceiveErrorUnknown} // Unknown
}};

// The room the buffer of unprocessed bytes keeps after a message; a larger
// one is given back.
constexpr size_t keptBufferCapacity = 64 * 1024;

// Output buffer of a received file, so that the 2000-byte reads do not each
// become a write to the disk.
constexpr size_t receiveFileBufferSize = 256 * 1024;

// Plain ASCII test for the length digits of a frame header. Unlike std::isdigit, it takes a char
// directly, with no conversion to unsigned char needed.
bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}
} // namespace

// Owns a socket of its own, deleted with this object. The read buffer starts zeroed.
MsgStreamSocket::MsgStreamSocket() : socket_(new Poco::Net::StreamSocket), ownsSocket_(true)
{
    std::memset(readBuffer_, 0, sizeof(readBuffer_));
}

// Borrows the caller's socket, which is never deleted here and must outlive this object. Its peer
// address is taken at once.
MsgStreamSocket::MsgStreamSocket(Poco::Net::StreamSocket* socket) : socket_(socket), ownsSocket_(false)
{
    std::memset(readBuffer_, 0, sizeof(readBuffer_));
    rememberPeer();
}

MsgStreamSocket::~MsgStreamSocket()
{
    if (ownsSocket_)
        delete socket_;
}

Poco::Net::StreamSocket* MsgStreamSocket::getSocket()
{
    return socket_;
}

void MsgStreamSocket::setReceiveLimit(int bytes)
{
    // The limit can be lowered below the protocol's maximum payload length but never raised above
    // it. scan refuses any header announcing more than the limit.
    receiveLimit_ = std::min(bytes, Constants::maxPayloadLength);
}

void MsgStreamSocket::setHeldBytesCheck(HeldBytesCheck check)
{
    heldBytesCheck_ = std::move(check);
    // Forgetting the last reported size makes the next non-empty buffer be reported to the new
    // check. An empty buffer still matches 0 and is not reported.
    reportedHeldBytes_ = 0;
}

bool MsgStreamSocket::reportHeldBytes()
{
    const size_t held = unprocessedBuffer_.size();
    // The check is consulted only when the held size changed since it last accepted one. For
    // example, growing from 4000 to 6000 bytes asks again, while an unchanged 6000 does not.
    if (!heldBytesCheck_ || held == reportedHeldBytes_)
        return true;
    if (heldBytesCheck_(held))
    {
        reportedHeldBytes_ = held;
        return true;
    }
    // A refusal throws away everything buffered, the partial frame included, along with the scan
    // state. The caller gets false, and the next receive starts afresh on whatever bytes come
    // next.
    unprocessedBuffer_.clear();
    resetScan();
    shrinkBuffer();
    reportedHeldBytes_ = 0;
    return false;
}

void MsgStreamSocket::shrinkBuffer()
{
    // A buffer grown for a large message would keep its room for as long as
    // the connection lasts.
    if (unprocessedBuffer_.capacity() > keptBufferCapacity)
        unprocessedBuffer_.shrink_to_fit();
}

void MsgStreamSocket::rememberPeer()
{
    // Asks the socket only while no address is held, so once one is obtained the text is kept.
    if (peerAddress_.empty())
        tryPeerAddressText(*socket_, peerAddress_);
}

std::string MsgStreamSocket::peer() const
{
    return peerAddressText(*socket_, peerAddress_);
}

void MsgStreamSocket::frameMessage(const std::string& payload, std::string& frame)
{
    // A 2-byte payload "ab" goes out as the start byte, the digits of 2 padded with leading zeros
    // to frameLengthDigits, "ab" and the end byte. The payload must hold neither marker byte,
    // since scan ends a payload at the first end byte and restarts at any start byte.
    frame.clear();
    frame.reserve(payload.size() + Constants::frameOverhead);
    frame += Constants::frameStart;
    Poco::NumberFormatter::append0(frame, static_cast<Poco::UInt32>(payload.size()),
                                   Constants::frameLengthDigits);
    frame += payload;
    frame += Constants::frameEnd;
}

bool MsgStreamSocket::sendMessage(const std::string& payload)
{
    rememberPeer();
    // An oversized payload is refused before framing and without touching the connection.
    if (payload.size() > static_cast<size_t>(Constants::maxPayloadLength))
    {
        logRoot(Priority::PRIO_ERROR, __FILE__, __LINE__, Lines::sendTooLarge,
                {payload.size(), peer(), Constants::maxPayloadLength});
        return false;
    }
    std::string frame;
    frameMessage(payload, frame);
    size_t sent = 0;
    try
    {
        while (true)
        {
            // sendBytes may take only part of what is offered, and the loop resends the rest. For
            // example, a 10000-byte frame of which 6000 went out is offered again from byte 6000
            // with 4000 bytes.
            const int offered = static_cast<int>(frame.size() - sent);
            const int n = socket_->sendBytes(frame.data() + sent, offered, 0);
            if (n == offered)
                return true;
            if (n <= 0)
            {
                // -1, or a send that made no progress and would do so forever.
                logRoot(Priority::PRIO_INFORMATION, __FILE__, __LINE__, Lines::sendFailedCode,
                        {peer(), n, offered});
                endConnection();
                return false;
            }
            logRoot(Priority::PRIO_DEBUG, __FILE__, __LINE__, Lines::sendPartial, {peer(), n, offered});
            sent += static_cast<size_t>(n);
        }
    }
    catch (...)
    {
        // The exception is classified, logged and the connection shut. Only an abort is passed on
        // to the caller; every other failure becomes false.
        SocketFailure failure = SocketFailure::current();
        sendFailureTexts.log(failure, {peer()}, __FILE__, __LINE__);
        endConnection();
        if (failure.kind == SocketFailure::Aborted)
            throw;
        return false;
    }
}

void MsgStreamSocket::endConnection()
{
    // Part of a frame may have gone out, or the peer stopped reading (the send
    // time-out): nothing more can be said on the connection. Its owner's next
    // receive ends.
    try
    {
        socket_->shutdown();
    }
    catch (...)
    {
    }
}

void MsgStreamSocket::resetScan()
{
    // scanPosition_ is how far into the buffer scan has looked, and inFrame_ says the buffer
    // begins with a start byte. headerParsed_ says messageLength_ holds that frame's announced
    // length.
    scanPosition_ = 0;
    inFrame_ = false;
    headerParsed_ = false;
}

MsgStreamSocket::Scan MsgStreamSocket::scan(std::string& message)
{
    std::string& buffer = unprocessedBuffer_;
    while (true)
    {
        // While inFrame_ holds, the frame's start byte sits at offset 0, so header and payload
        // offsets count from there. Outside a frame, scanPosition_ is 0.
        if (!inFrame_)
        {
            // Bytes outside a frame are dropped; an end of frame among them
            // means a frame whose header was lost.
            const char* from = buffer.data() + scanPosition_;
            const size_t length = buffer.size() - scanPosition_;
            const char* start = static_cast<const char*>(std::memchr(from, Constants::frameStart, length));
            const size_t stray = start ? static_cast<size_t>(start - from) : length;
            const char* end = static_cast<const char*>(std::memchr(from, Constants::frameEnd, stray));
            if (end)
            {
                // Everything through that end byte goes. For example, stray bytes "xy" followed by
                // an end byte drop 3 bytes, and the bytes after it are scanned on the next call.
                const size_t dropped = scanPosition_ + static_cast<size_t>(end - from) + 1;
                logRoot(Priority::PRIO_ERROR, __FILE__, __LINE__, Lines::endWithoutHeader, {dropped});
                buffer.erase(0, dropped);
                resetScan();
                return Scan::Broken;
            }
            // Stray bytes before a start byte are discarded, or the whole buffer when there is no
            // start byte.
            buffer.erase(0, scanPosition_ + stray);
            if (!start)
            {
                resetScan();
                return Scan::Incomplete;
            }
            inFrame_ = true;
            headerParsed_ = false;
            scanPosition_ = 1;
        }
        if (!headerParsed_)
        {
            const size_t headerEnd =
                std::min(buffer.size(), static_cast<size_t>(Constants::frameHeaderLength));
            for (size_t i = scanPosition_; i < headerEnd; ++i)
            {
                // An end byte inside the header closes this broken frame. Only the bytes through
                // it are dropped, since what follows may be a sound frame.
                if (buffer[i] == Constants::frameEnd)
                {
                    logRoot(Priority::PRIO_ERROR, __FILE__, __LINE__, Lines::badHeader, {});
                    buffer.erase(0, i + 1);
                    resetScan();
                    return Scan::Broken;
                }
            }
            for (size_t i = scanPosition_; i < headerEnd; ++i)
            {
                // A non-digit gives no frame boundary to resume from, so the whole buffer is
                // dropped, including a start byte found in the header.
                if (!isDigit(buffer[i]))
                {
                    logRoot(Priority::PRIO_ERROR, __FILE__, __LINE__, Lines::badHeader, {});
                    buffer.clear();
                    resetScan();
                    return Scan::Broken;
                }
            }
            // Header bytes already checked are not checked again when more arrive, and a partial
            // header waits for the rest.
            scanPosition_ = headerEnd;
            if (headerEnd < static_cast<size_t>(Constants::frameHeaderLength))
                return Scan::Incomplete;
            // The digits are added left to right, and the loop stops once the value passes the
            // limit, so a long run of digits cannot overflow the int. With a limit of 1000, digits
            // 0,0,5,0,0,0 give 0, 0, 5, 50, 500, 5000 and stop there.
            int length = 0;
            for (int i = 1; i < Constants::frameHeaderLength; ++i)
            {
                length = length * 10 + (buffer[i] - '0');
                if (length > receiveLimit_)
                    break;
            }
            if (length > receiveLimit_)
            {
                logRoot(Priority::PRIO_ERROR, __FILE__, __LINE__, Lines::headerTooLarge,
                        {buffer.substr(1, Constants::frameLengthDigits), receiveLimit_});
                buffer.clear();
                resetScan();
                return Scan::Broken;
            }
            messageLength_ = length;
            headerParsed_ = true;
        }
        // The payload ends at the first 0x1E; a 0x1D before it starts a new
        // frame and drops the broken one.
        const char* from = buffer.data() + scanPosition_;
        const size_t length = buffer.size() - scanPosition_;
        const char* end = static_cast<const char*>(std::memchr(from, Constants::frameEnd, length));
        const size_t searched = end ? static_cast<size_t>(end - from) : length;
        const char* start = static_cast<const char*>(std::memchr(from, Constants::frameStart, searched));
        // A start byte before the end closes the broken frame. The buffer is cut so that the new
        // start sits at offset 0, and its header is parsed next.
        if (start)
        {
            buffer.erase(0, scanPosition_ + static_cast<size_t>(start - from));
            inFrame_ = true;
            headerParsed_ = false;
            scanPosition_ = 1;
            continue;
        }
        if (!end)
        {
            // Only the bytes arriving later need searching on the next call.
            scanPosition_ = buffer.size();
            if (buffer.size() >= static_cast<size_t>(messageLength_) + Constants::frameOverhead)
            {
                // The announced length has arrived without its end of frame.
                logRoot(Priority::PRIO_ERROR, __FILE__, __LINE__, Lines::frameOverrun, {messageLength_});
                buffer.clear();
                resetScan();
                return Scan::Broken;
            }
            return Scan::Incomplete;
        }
        const size_t endPosition = scanPosition_ + searched;
        // The payload runs from the end of the header to the end byte. A header followed by "abc"
        // and the end byte yields "abc" and removes the header, those 3 bytes and the end byte.
        // The length is not compared with the announced one here; receiveMessage does that.
        message.assign(buffer, Constants::frameHeaderLength, endPosition - Constants::frameHeaderLength);
        buffer.erase(0, endPosition + 1);
        resetScan();
        return Scan::Message;
    }
}

bool MsgStreamSocket::extractMessage(int count, int& messageLength, int& frameLength, std::string& message)
{
    // Serves callers that read the socket themselves: count bytes of readBuffer_, at most its
    // size, are added and scanned. The lengths tell how large the frame is and stay 0 when no
    // header is known.
    messageLength = 0;
    frameLength = 0;
    if (count > 0)
        unprocessedBuffer_.append(readBuffer_,
                                  static_cast<size_t>(std::min(count, Constants::readBufferSize)));
    if (unprocessedBuffer_.empty())
        return false;
    const Scan result = scan(message);
    // After a Message, resetScan has cleared headerParsed_, but messageLength_ still holds the
    // length of the message just cut.
    if (result == Scan::Message || headerParsed_)
    {
        messageLength = messageLength_;
        frameLength = messageLength_ + Constants::frameOverhead;
    }
    return result == Scan::Message;
}

bool MsgStreamSocket::receiveMessage(std::string& message, bool rethrowTimeout)
{
    rememberPeer();
    // Bytes left from an earlier read may already hold a whole frame, so they are scanned before
    // reading.
    Scan result = unprocessedBuffer_.empty() ? Scan::Incomplete : scan(message);
    try
    {
        while (result == Scan::Incomplete)
        {
            // Once the header is known, read no further than the end of the frame.
            int size = Constants::readBufferSize;
            // Bytes of a following frame then stay in the socket. While the header is known and
            // the scan incomplete, fewer bytes than the frame are held, so size is at least 1. For
            // example, a length of 100 with 40 bytes held reads at most 60 plus the frame
            // overhead.
            if (headerParsed_)
                size = std::min(size, messageLength_ + Constants::frameOverhead -
                                          static_cast<int>(unprocessedBuffer_.size()));
            std::memset(readBuffer_, 0, sizeof(readBuffer_));
            const int n = socket_->receiveBytes(readBuffer_, size, 0);
            if (n == 0)
            {
                logRoot(Priority::PRIO_DEBUG, __FILE__, __LINE__, Lines::peerClosed, {peer()});
                return false;
            }
            // A negative count adds nothing, and the loop reads again.
            if (n > 0)
            {
                unprocessedBuffer_.append(readBuffer_, static_cast<size_t>(n));
                result = scan(message);
                // The held-bytes check is asked only while a frame is unfinished. A refusal ends
                // the receive with the buffer dropped.
                if (result == Scan::Incomplete && !reportHeldBytes())
                    return false;
            }
        }
    }
    catch (...)
    {
        SocketFailure failure = SocketFailure::current();
        // A caller that asked for time-outs gets them unlogged. An invalid socket is logged and
        // then rethrown, and every other failure is logged and returns false.
        if (failure.kind == SocketFailure::Timeout && rethrowTimeout)
            throw;
        receiveFailureTexts.log(failure, {peer()}, __FILE__, __LINE__);
        if (failure.kind == SocketFailure::InvalidSocket)
            throw;
        return false;
    }
    // Reached with a message, or with a Broken scan whose leftover bytes the next call scans
    // first. The held size changed either way, so the check hears of it.
    shrinkBuffer();
    reportHeldBytes();
    if (result != Scan::Message)
        return false;
    if (message.size() != static_cast<size_t>(messageLength_))
    {
        // The redacted copy of the message is built only when error logging is on.
        if (Poco::Logger::root().error())
            logRoot(Priority::PRIO_ERROR, __FILE__, __LINE__, Lines::lengthMismatch,
                    {static_cast<unsigned>(message.size()), redactClusterSecret(message), messageLength_});
        return false;
    }
    // An empty payload counts as nothing received.
    return !message.empty();
}

bool MsgStreamSocket::sendAndReceive(const std::string& request, std::string& reply)
{
    // A send failure skips the receive. Time-outs of the receive are logged rather than thrown,
    // and an empty reply counts as a failure.
    return sendMessage(request) && receiveMessage(reply, false) && !reply.empty();
}

bool MsgStreamSocket::writeToFile(std::FILE* file, const char* data, size_t count, const std::string& path)
{
    // Succeeds only when fwrite took all count bytes. A short write is logged, and the caller then
    // marks the file failed.
    if (std::fwrite(data, 1, count, file) == count)
        return true;
    logRoot(Priority::PRIO_ERROR, __FILE__, __LINE__, Lines::fileShortWrite,
            {path, static_cast<unsigned>(count)});
    return false;
}

Poco::UInt64 MsgStreamSocket::takeBytes(std::FILE* file, const std::string& path, Poco::UInt64 size,
                                        bool& fileFailed)
{
    const Poco::Timestamp started;
    const Poco::Timestamp::TimeDiff limit =
        Poco::Timestamp::TimeDiff(Constants::receiveFileTimeoutSeconds) * 1000000;
    Poco::UInt64 count = 0;
    // Bytes that arrived behind the last message belong to the file first, up to its size. For
    // example, a 5000-byte file with 1200 bytes buffered takes those 1200 and reads 3800 more.
    // Anything beyond stays for the next message.
    if (!unprocessedBuffer_.empty() && size > 0)
    {
        const size_t taken = static_cast<size_t>(std::min<Poco::UInt64>(unprocessedBuffer_.size(), size));
        logRoot(Priority::PRIO_DEBUG, __FILE__, __LINE__, Lines::fileFromBuffer,
                {path, static_cast<unsigned>(taken)});
        if (file && !fileFailed && !writeToFile(file, unprocessedBuffer_.data(), taken, path))
            fileFailed = true;
        count += taken;
        unprocessedBuffer_.erase(0, taken);
    }
    // The scan's offsets no longer match the shortened buffer, so the next scan starts from its
    // first byte.
    resetScan();

    while (count != size)
    {
        try
        {
            std::memset(readBuffer_, 0, sizeof(readBuffer_));
            // Never asks for more than the file still lacks, so the bytes of the next message stay
            // in the socket.
            const int wanted =
                static_cast<int>(std::min<Poco::UInt64>(Constants::readBufferSize, size - count));
            const int n = socket_->receiveBytes(readBuffer_, wanted, 0);
            if (n == 0)
            {
                logRoot(Priority::PRIO_DEBUG, __FILE__, __LINE__, Lines::peerClosed, {peer()});
                break;
            }
            if (n > 0)
            {
                // After the first failed write, the bytes are still counted but no longer written.
                if (file && !fileFailed && !writeToFile(file, readBuffer_, static_cast<size_t>(n), path))
                    fileFailed = true;
                count += static_cast<Poco::UInt64>(n);
            }
        }
        catch (...)
        {
            SocketFailure failure = SocketFailure::current();
            receiveFileFailureTexts.log(failure, {path, peer()}, __FILE__, __LINE__);
            // A time-out only retries, bounded by the overall limit below. Any other failure ends
            // the transfer short.
            if (failure.kind != SocketFailure::Timeout)
                break;
        }
        // The limit runs from the start of the whole transfer, not from the last byte received.
        if (started.isElapsed(limit))
        {
            logRoot(Priority::PRIO_WARNING, __FILE__, __LINE__, Lines::fileTimeout, {path, peer()});
            break;
        }
    }

    // A count below size means the peer closed, a failure occurred or the time limit cut the
    // transfer.
    return count;
}

Poco::UInt64 MsgStreamSocket::discardBytes(Poco::UInt64 size)
{
    rememberPeer();
    bool unused = false;
    // With no file the bytes are only counted. The discard text is what the log lines show in
    // place of a path.
    return takeBytes(nullptr, Lines::discardedFile, size, unused);
}

Poco::UInt64 MsgStreamSocket::receiveFile(const std::string& path, Poco::UInt64 size)
{
    // Never written through a link planted at its name.
    const int fd = Platform::openFileWithoutLinks(path, 0666);
    if (fd < 0)
    {
        // errno is saved before asking for the peer address or logging, either of which can change
        // it.
        const int error = errno;
        rememberPeer();
        logRoot(Priority::PRIO_ERROR, __FILE__, __LINE__, Lines::fileOpenFailed, {path, peer(), error, size});
    }
    return receiveFileInto(fd, path, size);
}

Poco::UInt64 MsgStreamSocket::receiveFileInto(int fd, const std::string& path, Poco::UInt64 size)
{
    rememberPeer();
    // A target that cannot be written still has its bytes taken off the
    // connection, so that the next frame is read in step.
    bool fileFailed = false;
    std::vector<char> fileBuffer;
    // On success the stream owns the descriptor. If fdopen fails, the descriptor is not taken over
    // and is closed here.
    std::FILE* file = fd < 0 ? nullptr : ::fdopen(fd, "wb");
    if (!file && fd >= 0)
    {
        const int error = errno;
        ::close(fd);
        logRoot(Priority::PRIO_ERROR, __FILE__, __LINE__, Lines::fileOpenFailed, {path, peer(), error, size});
    }
    if (file)
    {
        // The C library would pick a buffer of one disk block whatever size is
        // asked for, so give it one.
        fileBuffer.resize(receiveFileBufferSize);
        // setvbuf must come before any input or output on the stream, hence right after fdopen.
        // fileBuffer outlives the stream because the fclose below runs before the vector is
        // destroyed.
        std::setvbuf(file, fileBuffer.data(), _IOFBF, fileBuffer.size());
    }
    else
        fileFailed = true;

    const Poco::UInt64 count = takeBytes(file, path, size, fileFailed);
    // fclose flushes the last buffered bytes, so a write failure can show up only here. It also
    // closes the descriptor.
    if (file && std::fclose(file) != 0)
    {
        const int error = errno;
        fileFailed = true;
        logRoot(Priority::PRIO_ERROR, __FILE__, __LINE__, Lines::fileCloseFailed, {path, peer(), error});
    }
    // Any open, write or close failure returns receiveFileFailed instead of the count. A short
    // count alone is not treated as a failure here.
    return fileFailed ? receiveFileFailed : count;
}
} // namespace Quarn::Utils

#include "utils/Socket.h"

#include "utils/Config.h"
#include "utils/SocketConstants.h"
#include "utils/SocketFailure.h"

#include "platform/FileSystem.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Timespan.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Quarn::Utils
{
namespace Lines = SocketConstants::Texts;
using Priority = Poco::Message::Priority;

namespace
{
const SocketFailureTexts connectFailureTexts = {{
    {Priority::PRIO_DEBUG, Lines::connectRefused},     // Refused
    {Priority::PRIO_DEBUG, Lines::connectAborted},     // Aborted
    {Priority::PRIO_DEBUG, Lines::connectReset},       // Reset
    {Priority::PRIO_DEBUG, Lines::connectTimeout},     // Timeout
    {Priority::PRIO_DEBUG, Lines::connectTimeout},     // InvalidSocket
    {Priority::PRIO_DEBUG, Lines::connectError},       // NotASocket
    {Priority::PRIO_DEBUG, Lines::connectTimeout},     // Net
    {Priority::PRIO_DEBUG, Lines::connectError},       // Other
    {Priority::PRIO_DEBUG, Lines::connectErrorWhat},   // Standard
    {Priority::PRIO_DEBUG, Lines::connectErrorUnknown} // Unknown
}};

const SocketFailureTexts sendFileFailureTexts = {{
    {Priority::PRIO_ERROR, Lines::sendFileRefused},     // Refused
    {Priority::PRIO_ERROR, Lines::sendFileAborted},     // Aborted
    {Priority::PRIO_ERROR, Lines::sendFileReset},       // Reset
    {Priority::PRIO_ERROR, Lines::sendFileTimeout},     // Timeout
    {Priority::PRIO_ERROR, Lines::sendFileError},       // InvalidSocket
    {Priority::PRIO_ERROR, Lines::sendFileError},       // NotASocket
    {Priority::PRIO_ERROR, Lines::sendFileError},       // Net
    {Priority::PRIO_ERROR, Lines::sendFileError},       // Other
    {Priority::PRIO_ERROR, Lines::sendFileErrorWhat},   // Standard
    {Priority::PRIO_ERROR, Lines::sendFileErrorUnknown} // Unknown
}};

// Files are read and sent in chunks of this size.
// Small enough that a caller's check between chunks comes often on a slow link
// (a quarter of a second at 1 Mbit/s).
constexpr std::streamsize sendFileChunk = 32 * 1024;

// A connection failure in a few words.
std::string failureReason(const SocketFailure& failure)
{
    if (failure.kind == SocketFailure::Refused)
        return Lines::reasonRefused;
    if (failure.kind == SocketFailure::Timeout)
        return Lines::reasonTimedOut;
    if (failure.code > 0 && failure.code < 4096)
        return std::strerror(failure.code);
    return failure.message.empty() ? std::string(Lines::reasonUnknown) : failure.message;
}

int readIntOption(const Poco::Util::AbstractConfiguration& config, const char* key)
{
    return getConfigInt(config, key, SocketConstants::optionUnset);
}

// Every message goes out in one send of its whole frame, and a peer often
// answers only after a second message (a progress report and then the request
// for the result): held back until the first is acknowledged, that second one
// would wait out the peer's delayed acknowledgement. A socket that refuses the
// option still works, only later.
void sendAtOnce(Poco::Net::StreamSocket& socket)
{
    try
    {
        socket.setNoDelay(true);
    }
    catch (const Poco::Exception&)
    {
        // Sends as the system decides.
    }
}
// The probes of keep-alive, whenever it is on (SocketConstants): a socket
// that refuses them keeps the system's.
void shortKeepAlive(Poco::Net::Socket& socket)
{
    try
    {
        socket.setOption(IPPROTO_TCP, TCP_KEEPIDLE, SocketConstants::keepAliveIdleSeconds);
        socket.setOption(IPPROTO_TCP, TCP_KEEPINTVL, SocketConstants::keepAliveIntervalSeconds);
        socket.setOption(IPPROTO_TCP, TCP_KEEPCNT, SocketConstants::keepAliveProbes);
    }
    catch (const Poco::Exception&)
    {
        // Probes as the system sets them.
    }
}
} // namespace

void applySocketOptions(Poco::Net::Socket& socket, const Poco::Util::AbstractConfiguration& config)
{
    bool anySet = false;
    int value = readIntOption(config, SocketConstants::keySendBufferSize);
    if (value != SocketConstants::optionUnset)
    {
        socket.setSendBufferSize(value);
        anySet = true;
    }
    value = readIntOption(config, SocketConstants::keySendTimeout);
    if (value != SocketConstants::optionUnset)
    {
        socket.setSendTimeout(Poco::Timespan(value, 0));
        anySet = true;
    }
    value = readIntOption(config, SocketConstants::keyReceiveBufferSize);
    if (value != SocketConstants::optionUnset)
    {
        socket.setReceiveBufferSize(value);
        anySet = true;
    }
    value = readIntOption(config, SocketConstants::keyReceiveTimeout);
    if (value != SocketConstants::optionUnset)
    {
        socket.setReceiveTimeout(Poco::Timespan(value, 0));
        anySet = true;
    }
    if (anySet && Poco::Logger::root().debug())
    {
        logRoot(Priority::PRIO_DEBUG, __FILE__, __LINE__, Lines::optionsSummary,
                {socket.peerAddress().toString(), socket.getSendBufferSize(), socket.getReceiveBufferSize(),
                 socket.getSendTimeout().totalMicroseconds(),
                 socket.getReceiveTimeout().totalMicroseconds()});
    }
    if (getConfigBool(config, SocketConstants::keyKeepAlive, true))
        socket.setKeepAlive(true);
    shortKeepAlive(socket);
    socket.setBlocking(true);
}

Poco::Timespan handshakeTimeout(const Poco::Util::AbstractConfiguration& config)
{
    int seconds = SocketConstants::handshakeTimeoutSeconds;
    for (const char* key : {SocketConstants::keySendTimeout, SocketConstants::keyReceiveTimeout})
    {
        const int configured = readIntOption(config, key);
        if (configured > 0)
            seconds = std::min(seconds, configured);
    }
    return Poco::Timespan(seconds, 0);
}

bool connectSocket(const Poco::Net::SocketAddress& address, Poco::Net::StreamSocket& socket,
                   Poco::UInt32 attempts, bool logRefused, const Poco::Timespan& timeout)
{
    for (Poco::UInt32 attempt = 1; attempt <= attempts; ++attempt)
    {
        try
        {
            socket.connect(address, timeout);
            sendAtOnce(socket);
            return true;
        }
        catch (...)
        {
            SocketFailure failure = SocketFailure::current();
            if (failure.kind != SocketFailure::Refused || logRefused)
                connectFailureTexts.log(failure, {address.toString()}, __FILE__, __LINE__);
        }
        // A socket whose connect failed cannot connect again: start the next
        // attempt on a fresh one.
        closeSocket(socket);
        try
        {
            socket = Poco::Net::StreamSocket();
        }
        catch (...)
        {
        }
    }
    return false;
}

bool connectSocketSayingWhy(const Poco::Net::SocketAddress& address, Poco::Net::StreamSocket& socket,
                            const Poco::Timespan& timeout, std::string& reason)
{
    try
    {
        socket.connect(address, timeout);
        sendAtOnce(socket);
        return true;
    }
    catch (...)
    {
        reason = failureReason(SocketFailure::current());
    }
    closeSocket(socket);
    try
    {
        socket = Poco::Net::StreamSocket();
    }
    catch (...)
    {
    }
    return false;
}

std::string localAddressText(const Poco::Net::Socket& socket)
{
    try
    {
        return socket.address().toString();
    }
    catch (...)
    {
        return std::string();
    }
}

bool peerHasClosed(Poco::Net::StreamSocket& socket)
{
    try
    {
        if (!socket.poll(Poco::Timespan(0), Poco::Net::Socket::SELECT_READ | Poco::Net::Socket::SELECT_ERROR))
            return false;
        char byte = 0;
        return socket.receiveBytes(&byte, 1, MSG_PEEK) <= 0;
    }
    catch (...)
    {
        return true;
    }
}

bool peerEndedInOrder(const Poco::Net::StreamSocket& socket)
{
    // The connection's state tells what a receive no longer can: once a reset
    // or a time-out has been reported, the next receive reads an end of
    // stream as well.
    const poco_socket_t descriptor = socket.impl()->sockfd();
    if (descriptor == POCO_INVALID_SOCKET)
        return false;
    tcp_info info{};
    socklen_t size = sizeof(info);
    if (::getsockopt(descriptor, IPPROTO_TCP, TCP_INFO, &info, &size) != 0)
        return false;
    return info.tcpi_state == TCP_CLOSE_WAIT;
}

void closeSocket(Poco::Net::StreamSocket& socket)
{
    try
    {
        socket.shutdown();
    }
    catch (...)
    {
    }
    try
    {
        socket.close();
    }
    catch (...)
    {
    }
}

bool tryPeerAddressText(const Poco::Net::Socket& socket, std::string& text)
{
    try
    {
        text = socket.peerAddress().toString();
        return true;
    }
    catch (...)
    {
        return false;
    }
}

std::string peerAddressText(const Poco::Net::Socket& socket, const std::string& remembered)
{
    std::string text;
    return tryPeerAddressText(socket, text) ? text : remembered;
}

namespace
{
struct DescriptorCloser
{
    int fd;
    ~DescriptorCloser() { ::close(fd); }
};
} // namespace

Poco::Int64 sendFile(Poco::Net::StreamSocket& socket, const std::string& path,
                     const std::function<bool(Poco::Int64)>& goOn)
{
    // Opened once, as a regular file only: a link, a FIFO or a device
    // at the path is never read (nor waited on).
    const int fd = Platform::openRegularFileForReading(path, ~0ull);
    if (fd < 0)
    {
        const int error = errno;
        const std::string peer = peerAddressText(socket);
        try
        {
            throw Poco::OpenFileException(std::strerror(error), error);
        }
        catch (...)
        {
            sendFileFailureTexts.log(SocketFailure::current(), {path, peerAddressText(socket, peer)},
                                     __FILE__, __LINE__);
        }
        return -1;
    }
    const DescriptorCloser closer{fd};
    return sendOpenFile(socket, fd, path, goOn);
}

Poco::Int64 sendOpenFile(Poco::Net::StreamSocket& socket, int fd, const std::string& path,
                         const std::function<bool(Poco::Int64)>& goOn)
{
    // Taken while the connection is sound, for the log lines of a failure.
    const std::string peer = peerAddressText(socket);
    try
    {
        struct stat info;
        const Poco::Int64 size = ::fstat(fd, &info) == 0 ? static_cast<Poco::Int64>(info.st_size) : 0;
        std::vector<char> buffer(
            static_cast<size_t>(std::max<Poco::Int64>(1, std::min<Poco::Int64>(size, sendFileChunk))));
        Poco::Int64 offset = 0;
        while (offset < size)
        {
            const ssize_t got = ::read(fd, buffer.data(),
                                       static_cast<size_t>(std::min<Poco::Int64>(
                                           size - offset, static_cast<Poco::Int64>(buffer.size()))));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break; // the file shrank: the caller sees the short count
            ssize_t done = 0;
            while (done < got)
            {
                int n = socket.sendBytes(buffer.data() + done, static_cast<int>(got - done), 0);
                if (n <= 0)
                {
                    logRoot(Priority::PRIO_ERROR, __FILE__, __LINE__, Lines::sendFileErrorUnknown,
                            {path, peerAddressText(socket, peer)});
                    return -1;
                }
                done += n;
            }
            offset += got;
            if (goOn && offset < size && !goOn(offset))
                break;
        }
        return offset;
    }
    catch (...)
    {
        sendFileFailureTexts.log(SocketFailure::current(), {path, peerAddressText(socket, peer)}, __FILE__,
                                 __LINE__);
        return -1;
    }
}
} // namespace Quarn::Utils

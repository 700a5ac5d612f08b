/*
 * Wraps one message stream socket so that every network failure becomes a false, -1 or null result
 * instead of an exception. A test first calls connect, then usually handshake, and then pairs
 * sends with receives on the same stream. Each receiving call sets its own receive timeout on the
 * socket before it reads, so the deadlines of earlier calls never carry over. The destructor
 * closes the socket.
 */
#include "support/ProtocolClient.h"

#include "support/TempTree.h"

#include "utils/Messages/MsgBuildJobProgress.h"
#include "utils/Messages/MsgConnect.h"
#include "utils/Messages/MsgConnectResponse.h"
#include "utils/ProgramVersion.h"
#include "utils/Socket.h"

#include <Poco/Exception.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/TemporaryFile.h>
#include <Poco/Timespan.h>
#include <Poco/Timestamp.h>

namespace Quarn::TestSupport
{
Utils::Version ProtocolClient::programVersion()
{
    return Utils::programVersion();
}

ProtocolClient::ProtocolClient(unsigned portValue, const std::string& addressValue)
    : address(addressValue), port(portValue)
{
}

ProtocolClient::~ProtocolClient()
{
    close();
}

bool ProtocolClient::connect()
{
    try
    {
        // The connect attempt gives up after five seconds. Disabling Nagle's algorithm lets small
        // frames leave at once rather than waiting to be merged.
        stream.getSocket()->connect(Poco::Net::SocketAddress(address, static_cast<Poco::UInt16>(port)),
                                    Poco::Timespan(5, 0));
        stream.getSocket()->setNoDelay(true);
        return true;
    }
    catch (const Poco::Exception&)
    {
        return false;
    }
}

int ProtocolClient::handshake(const std::string& secret, const std::string& component,
                              const Utils::Version& version)
{
    Utils::Messages::MsgConnect request(secret, component, version.major, version.minor, version.revision,
                                        version.hotfix, "test");
    if (!send(request))
        return -1;
    // The server's answer to Connect is awaited for ten seconds. A reply that is not a
    // ConnectResponse also yields -1.
    auto response = receiveAs<Utils::Messages::MsgConnectResponse>(10000);
    return response ? static_cast<int>(response->getStatus()) : -1;
}

bool ProtocolClient::send(const Utils::Messages::MsgBase& message)
{
    return sendText(message.toString());
}

bool ProtocolClient::sendText(const std::string& payload)
{
    try
    {
        return stream.sendMessage(payload);
    }
    catch (const Poco::Exception&)
    {
        return false;
    }
}

bool ProtocolClient::sendRaw(const std::string& bytes)
{
    try
    {
        // True only when a single sendBytes call accepted every byte. A short write counts as
        // failure.
        return stream.getSocket()->sendBytes(bytes.data(), static_cast<int>(bytes.size())) ==
               static_cast<int>(bytes.size());
    }
    catch (const Poco::Exception&)
    {
        return false;
    }
}

bool ProtocolClient::receive(std::string& text, long milliseconds)
{
    try
    {
        // Timespan takes seconds and microseconds, so 2500 ms becomes Timespan(2, 500000).
        stream.getSocket()->setReceiveTimeout(
            Poco::Timespan(milliseconds / 1000, (milliseconds % 1000) * 1000));
        return stream.receiveMessage(text, true);
    }
    catch (const Poco::Exception&)
    {
        return false;
    }
}

std::unique_ptr<Utils::Messages::MsgBuildJobResult> ProtocolClient::receiveResult(long milliseconds)
{
    const Poco::Timestamp start;
    for (;;)
    {
        // The budget is shared across every message read: elapsed() counts microseconds since
        // start. With 10000 ms and progress messages taking 4000 ms, the next read waits at most
        // 6000 ms.
        const long left = milliseconds - static_cast<long>(start.elapsed() / 1000);
        std::string text;
        if (left <= 0 || !receive(text, left))
            return nullptr;
        // Anything that is not a progress report ends the loop. createAs then yields null for a
        // message that is no result.
        if (!Utils::Messages::MsgCreator::createAs<Utils::Messages::MsgBuildJobProgress>(text))
            return Utils::Messages::MsgCreator::createAs<Utils::Messages::MsgBuildJobResult>(text);
    }
}

bool ProtocolClient::receiveBytes(std::string& bytes, size_t size, long milliseconds)
{
    try
    {
        stream.getSocket()->setReceiveTimeout(
            Poco::Timespan(milliseconds / 1000, (milliseconds % 1000) * 1000));
        // The payload goes through a temporary file because the stream delivers files to a path.
        // It is read back before the file is dropped at the end of the scope.
        Poco::TemporaryFile file;
        const Poco::UInt64 count = stream.receiveFile(file.path(), size);
        bytes = TempTree::read(file.path());
        // Bytes are still returned when fewer than size arrived, but the result is then false.
        return count == size;
    }
    catch (const Poco::Exception&)
    {
        return false;
    }
}

bool ProtocolClient::closedByPeer(long milliseconds)
{
    try
    {
        stream.getSocket()->setReceiveTimeout(
            Poco::Timespan(milliseconds / 1000, (milliseconds % 1000) * 1000));
        char byte = 0;
        // A receive of zero bytes is an orderly close. One byte received means data came first, so
        // the result is false.
        return stream.getSocket()->receiveBytes(&byte, 1) == 0;
    }
    catch (const Poco::TimeoutException&)
    {
        return false;
    }
    catch (const Poco::Exception&)
    {
        // A reset is a close as well.
        return true;
    }
}

void ProtocolClient::close()
{
    Utils::closeSocket(*stream.getSocket());
}

std::string ProtocolClient::localHost() const
{
    // address() is the socket's local end, the address the server records for its peer.
    return const_cast<Utils::MsgStreamSocket&>(stream).getSocket()->address().host().toString();
}

unsigned ProtocolClient::localPort() const
{
    return const_cast<Utils::MsgStreamSocket&>(stream).getSocket()->address().port();
}
} // namespace Quarn::TestSupport

#pragma once

#include <Poco/AutoPtr.h>
#include <Poco/Exception.h>
#include <Poco/Mutex.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Net/StreamSocketImpl.h>
#include <Poco/RefCountedObject.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace Quarn::TestSupport
{
// A stream socket whose reads follow a script instead of a network: each read
// hands out (the front of) the next chunk, so a test decides exactly how the
// bytes of a stream are cut into reads, which loopback TCP cannot promise.
// Sends are recorded, optionally accepting only a few bytes per call.
//
//     ScriptedSocket scripted;
//     scripted.addChunk("\x1d" "000000003abc\x1e");
//     scripted.addClose();
//     Utils::MsgStreamSocket connection(&scripted.socket());
//
// When the script is used up every further read reports a closed peer (0).
class ScriptedSocket
{
public:
    class Impl;

    explicit ScriptedSocket(const std::string& peer = "127.0.0.1:5556");
    ~ScriptedSocket();
    ScriptedSocket(const ScriptedSocket&) = delete;
    ScriptedSocket& operator=(const ScriptedSocket&) = delete;

    // The socket to hand to the code under test. It stays usable while this
    // object lives.
    Poco::Net::StreamSocket& socket() { return socket_; }

    // Script of the reads, in order.
    void addChunk(const std::string& bytes);
    // The bytes split into reads of at most `perRead` bytes each.
    void addChunks(const std::string& bytes, size_t perRead);
    // A read that returns 0: the peer closed the connection.
    void addClose();
    // A read that returns -1 without data (a non-blocking socket with nothing to read).
    void addNothing();
    // A read that throws a copy of the exception.
    void addFailure(const Poco::Exception& exc);

    // Sends take at most this many bytes per call (0: everything).
    void setMaxSendChunk(int bytes);
    // The next send throws a copy of the exception.
    void failNextSend(const Poco::Exception& exc);
    // The next send returns this count without taking any bytes.
    void returnOnNextSend(int count);
    // The next connect throws a copy of the exception (connects succeed otherwise).
    void failNextConnect(const Poco::Exception& exc);
    // Makes the peer address unreadable, as on a reset connection.
    void forgetPeer();

    // What the code under test did.
    std::vector<int> readSizes() const;
    std::vector<int> sendSizes() const;
    std::string sent() const;
    // Steps of the script not yet consumed (a partly read chunk counts).
    size_t pendingSteps() const;

private:
    Impl* impl_;
    // Keeps the scripted implementation alive even when the code under test
    // gives `socket_` a new one.
    Poco::AutoPtr<Poco::RefCountedObject> keepImpl_;
    Poco::Net::StreamSocket socket_;
};
} // namespace Quarn::TestSupport

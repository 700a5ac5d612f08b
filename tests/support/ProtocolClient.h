#pragma once

#include "utils/Messages/MsgBase.h"
#include "utils/Messages/MsgBuildJobResult.h"
#include "utils/Messages/MsgCreator.h"
#include "utils/MsgStreamSocket.h"
#include "utils/Version.h"

#include <memory>
#include <string>

namespace Quarn::TestSupport
{
// The client side of one connection to a Quarn server over real TCP, speaking
// the library's framing and messages: connect, handshake, send, receive with a
// deadline. The scripted agent and monitor are built from it; a test can also
// use it directly to send what no well-behaved peer would.
class ProtocolClient
{
public:
    // The version every program states in the handshake.
    static Utils::Version programVersion();

    ProtocolClient(unsigned port, const std::string& address = "127.0.0.1");
    ~ProtocolClient();
    ProtocolClient(const ProtocolClient&) = delete;
    ProtocolClient& operator=(const ProtocolClient&) = delete;

    // Connects (bounded at a few seconds); false when nobody accepts.
    bool connect();
    // Sends "Connect" and returns the answer's status, or -1 when no answer came.
    int handshake(const std::string& secret, const std::string& component,
                  const Utils::Version& version = programVersion());
    bool send(const Utils::Messages::MsgBase& message);
    // A payload sent as one frame, whatever it holds.
    bool sendText(const std::string& payload);
    // Raw bytes, no framing.
    bool sendRaw(const std::string& bytes);
    // The next message's text; false when the peer closed, on an error, or when
    // nothing arrived within the time.
    bool receive(std::string& text, long milliseconds);
    // The next message as T; null when none arrived in time or it is no T.
    template <class T> std::unique_ptr<T> receiveAs(long milliseconds)
    {
        std::string text;
        if (!receive(text, milliseconds))
            return nullptr;
        return Utils::Messages::MsgCreator::createAs<T>(text);
    }
    // The next result, as a hook reads it: the agent's reports that the job's
    // compile still runs (BuildJobProgress) are passed over. Null when no
    // result arrived in time or another message came instead.
    std::unique_ptr<Utils::Messages::MsgBuildJobResult> receiveResult(long milliseconds);
    // The raw bytes of a file that follows a message, read within the time into
    // `bytes`; false when fewer than `size` arrived.
    bool receiveBytes(std::string& bytes, size_t size, long milliseconds);
    // True when the server closes the connection within the time without
    // sending anything more (a message that arrives first makes it false).
    bool closedByPeer(long milliseconds);
    void close();
    // This side's address, as the server sees its peer.
    std::string localHost() const;
    unsigned localPort() const;

private:
    std::string address;
    unsigned port;
    Utils::MsgStreamSocket stream;
};
} // namespace Quarn::TestSupport

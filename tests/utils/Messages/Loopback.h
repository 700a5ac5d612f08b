#pragma once

// A real TCP connection on 127.0.0.1 for message exchanges: the test plays the
// client on its own thread, a peer function plays the server on another, each
// through its own MsgStreamSocket.

#include "utils/Messages/MsgBase.h"
#include "utils/Messages/MsgCreator.h"
#include "utils/MsgStreamSocket.h"

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Timespan.h>

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <memory>
#include <string>

namespace Quarn::TestSupport::Messages
{
class Loopback
{
public:
    // Runs `serve` with the server side of a new connection.
    explicit Loopback(std::function<void(Utils::MsgStreamSocket&)> serve)
    {
        auto accepting = std::async(std::launch::async, [this] { return server_.acceptConnection(); });
        clientSocket_.connect(server_.address());
        serverSocket_ = accepting.get();
        const Poco::Timespan timeout(10, 0);
        for (Poco::Net::StreamSocket* socket : {&clientSocket_, &serverSocket_})
        {
            socket->setReceiveTimeout(timeout);
            socket->setSendTimeout(timeout);
        }
        serving_ = std::async(std::launch::async,
                              [this, serve]
                              {
                                  Utils::MsgStreamSocket connection(&serverSocket_);
                                  serve(connection);
                              });
        client_ = std::make_unique<Utils::MsgStreamSocket>(&clientSocket_);
    }

    // Waits for the server side to finish.
    ~Loopback() { finish(); }

    void finish()
    {
        if (serving_.valid())
            serving_.get();
    }

    Utils::MsgStreamSocket& client() { return *client_; }

private:
    Poco::Net::ServerSocket server_{Poco::Net::SocketAddress("127.0.0.1", 0)};
    Poco::Net::StreamSocket clientSocket_;
    Poco::Net::StreamSocket serverSocket_;
    std::unique_ptr<Utils::MsgStreamSocket> client_;
    std::future<void> serving_;
};

// Sends a message's text on the connection.
inline bool send(Utils::MsgStreamSocket& connection, const Utils::Messages::MsgBase& message)
{
    return connection.sendMessage(message.toString());
}

// Receives the next message, which must be of class T (null otherwise).
template <class T> std::unique_ptr<T> receive(Utils::MsgStreamSocket& connection)
{
    std::string text;
    if (!connection.receiveMessage(text, false))
        return nullptr;
    return Utils::Messages::MsgCreator::createAs<T>(text);
}

// Receives any message.
inline std::unique_ptr<Utils::Messages::MsgBase> receiveAny(Utils::MsgStreamSocket& connection)
{
    std::string text;
    if (!connection.receiveMessage(text, false))
        return nullptr;
    return Utils::Messages::MsgCreator::create(text);
}
} // namespace Quarn::TestSupport::Messages

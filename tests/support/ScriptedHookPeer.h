#pragma once

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace Quarn::TestSupport
{
// The local agent as the hook sees it, played by a test over real TCP on
// 127.0.0.1. Every connection's Connect is answered with status 0; every other
// message goes to the test's answer function, whose reply, when it gives one,
// goes back on the same connection (none: the peer stays silent). The messages
// after the handshakes are recorded by name.
//
//     ScriptedHookPeer silent;  // answers handshakes, then nothing
//     client.setAgentAddress("127.0.0.1", silent.port());
class ScriptedHookPeer
{
public:
    // The message's name and text; the reply's text, or none.
    using Answer =
        std::function<std::optional<std::string>(const std::string& name, const std::string& text)>;

    explicit ScriptedHookPeer(Answer answer = {});
    ~ScriptedHookPeer();
    ScriptedHookPeer(const ScriptedHookPeer&) = delete;
    ScriptedHookPeer& operator=(const ScriptedHookPeer&) = delete;

    unsigned port() const { return server.address().port(); }
    // The names of the messages after the handshakes, in arrival order.
    std::vector<std::string> received() const;
    size_t count(const std::string& name) const;
    // The texts of the messages of the name, in arrival order.
    std::vector<std::string> texts(const std::string& name) const;
    // Polls until `count` messages of the name have arrived (true) or the seconds passed.
    bool waitForCount(const std::string& name, size_t count, long seconds = 60) const;
    // Shuts every connection down: the peer is gone.
    void closeConnections();
    // Sends a message of the peer's own on the connection that last brought a
    // message of the name (while its answer is still being made, say); false
    // when none did or the send failed.
    bool sendOn(const std::string& name, const std::string& message);
    // The same for several messages, all their frames in one write, as a
    // busy peer's messages may reach the other end in one read.
    bool sendTogetherOn(const std::string& name, const std::vector<std::string>& payloads);

private:
    void acceptConnections();
    void serve(Poco::Net::StreamSocket connection);

    Answer answer;
    Poco::Net::ServerSocket server;
    std::atomic<bool> stopping{false};
    mutable std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> messages;
    std::vector<Poco::Net::StreamSocket> connections;
    std::map<std::string, Poco::Net::StreamSocket> lastConnectionOf;
    std::vector<std::thread> servers;
    std::thread acceptor;
};
} // namespace Quarn::TestSupport

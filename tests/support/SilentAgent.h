#pragma once

#include "utils/Build/AgentIdentifier.h"
#include "utils/MsgStreamSocket.h"

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Quarn::TestSupport
{
// Another agent as a remote build task meets it when that agent hangs: it
// listens on 127.0.0.1, accepts every connection and speaks the remote-build
// conversation up to a chosen step, from which on it answers nothing and keeps
// the connection open until the initiating agent closes it. It records how many
// connections it accepted and how many of them the initiating agent closed.
class SilentAgent
{
public:
    // The first request left unanswered.
    enum class SilentAt
    {
        Handshake,  // accepts and never answers
        CacheCheck, // welcomes the handshake, then nothing
        Submission, // answers the cache check (a miss) and takes the input file
        Result      // accepts the submission, never sends the result
    };

    // What an agent that does answer the wait for the result sends: the result
    // and the bytes behind it, given the stream and the wait's text.
    using ResultAnswer = std::function<void(Utils::MsgStreamSocket&, const std::string& waitText)>;

    explicit SilentAgent(SilentAt step);
    // Speaks the whole conversation, answers the wait for the result with
    // `answer`, and from then on says nothing.
    explicit SilentAgent(ResultAnswer answer);
    ~SilentAgent();
    SilentAgent(const SilentAgent&) = delete;
    SilentAgent& operator=(const SilentAgent&) = delete;

    unsigned port() const { return port_; }
    // How the scheduler names this agent when it assigns it a job.
    Utils::AgentIdentifier identifier(const std::string& uuid = "5ce4a6b1-0c1d-4e2f-9a3b-7c6d5e4f3a2b") const;

    size_t accepted() const;
    // Accepted connections that the initiating agent has closed.
    size_t closedByPeer() const;
    // Connections on which the silence began (the unanswered request arrived,
    // or, at the handshake, the connection was accepted).
    size_t silent() const;
    // Waits until the predicate (evaluated under no lock of this object) holds;
    // re-evaluated after every change and at least every 50 ms.
    bool waitFor(const std::function<bool()>& predicate,
                 std::chrono::milliseconds deadline = std::chrono::milliseconds(60000)) const;

private:
    void acceptLoop();
    void serve(Poco::Net::StreamSocket connection);
    // Answers up to the silent step; false when the peer left before it.
    bool converse(Poco::Net::StreamSocket& connection);
    void count(size_t& counter);

    SilentAt silentAt;
    ResultAnswer resultAnswer;
    Poco::Net::ServerSocket server;
    unsigned port_ = 0;
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    bool stopping = false;
    size_t acceptedCount = 0;
    size_t closedCount = 0;
    size_t silentCount = 0;
    std::vector<Poco::Net::StreamSocket> open;
    std::vector<std::thread> threads;
    std::thread acceptor;
};
} // namespace Quarn::TestSupport

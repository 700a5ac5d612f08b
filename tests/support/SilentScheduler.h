#pragma once

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Quarn::TestSupport
{
// A scheduler that accepts connections on 127.0.0.1 (a free port) and never
// answers, as a hung one does: it reads and counts what its peers send and,
// when asked, answers only the handshake ("Connect") with status 0. Each
// connection has its own thread; everything ends with the object.
class SilentScheduler
{
public:
    explicit SilentScheduler(bool answerHandshake = false);
    ~SilentScheduler();
    SilentScheduler(const SilentScheduler&) = delete;
    SilentScheduler& operator=(const SilentScheduler&) = delete;

    unsigned port() const { return port_; }
    size_t connections() const;
    // Messages of this name received so far.
    size_t received(const std::string& msgName) const;
    // Waits until the predicate holds; re-evaluated after every change and at
    // least every 50 ms.
    bool waitFor(const std::function<bool()>& predicate,
                 std::chrono::milliseconds deadline = std::chrono::milliseconds(30000)) const;

private:
    void acceptLoop();
    void serve(Poco::Net::StreamSocket socket);

    const bool answerHandshake_;
    Poco::Net::ServerSocket server_;
    unsigned port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread acceptThread_;
    std::vector<std::thread> connectionThreads_; // touched by the accept thread, joined after it
    // A copy of each accepted socket, dropped only once its thread was joined:
    // the count of a socket's references lives in uninstrumented POCO code, so
    // a last drop in the accept thread would look to ThreadSanitizer like a
    // free racing with the connection thread's last use.
    std::vector<Poco::Net::StreamSocket> acceptedSockets_; // touched as connectionThreads_

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    size_t connections_ = 0;
    std::map<std::string, size_t> received_;
};
} // namespace Quarn::TestSupport

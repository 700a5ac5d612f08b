/*
 * Runs a loopback listener whose accept thread polls every 50 ms, so it sees stopping_ and starts
 * one serving thread per accepted connection. Each serving thread also polls, reads framed
 * messages and counts them by the name field of their JSON. It answers only the connect handshake,
 * and only when answerHandshake_ is set. Counts live under mutex_, and changed_ is notified after
 * each update for waitFor. The destructor only sets stopping_ and joins, and threads notice the
 * flag at their next poll.
 */
#include "support/SilentScheduler.h"

#include "utils/Messages/MsgConnect.h"
#include "utils/Messages/MsgConnectResponse.h"
#include "utils/Messages/MsgKeys.h"
#include "utils/MsgStreamSocket.h"

#include <Poco/JSON/Parser.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Timespan.h>

namespace Quarn::TestSupport
{
namespace
{
// Zero seconds and 50000 microseconds: the longest a thread waits before it checks stopping_
// again.
const Poco::Timespan pollInterval(0, 50000);

// Text that fails to parse, or that lacks the name key, counts under the empty name. So
// received("") reports such messages.
std::string messageName(const std::string& text)
{
    try
    {
        auto object = Poco::JSON::Parser().parse(text).extract<Poco::JSON::Object::Ptr>();
        return object->optValue<std::string>(Utils::Messages::MsgKeys::MsgName, "");
    }
    catch (...)
    {
        return std::string();
    }
}
} // namespace

SilentScheduler::SilentScheduler(bool answerHandshake) : answerHandshake_(answerHandshake)
{
    server_.bind(Poco::Net::SocketAddress("127.0.0.1", 0), true);
    server_.listen();
    port_ = server_.address().port();
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

SilentScheduler::~SilentScheduler()
{
    // Nothing is shut down here. Each thread exits only after its current poll returns and it
    // rechecks the flag.
    stopping_ = true;
    acceptThread_.join();
    for (std::thread& thread : connectionThreads_)
        thread.join();
    acceptedSockets_.clear();
    server_.close();
}

void SilentScheduler::acceptLoop()
{
    while (!stopping_)
    {
        try
        {
            // A timed poll instead of a blocking accept lets the loop return once stopping_ is
            // set.
            if (!server_.poll(pollInterval, Poco::Net::Socket::SELECT_READ))
                continue;
            Poco::Net::StreamSocket socket = server_.acceptConnection();
            {
                std::lock_guard<std::mutex> lock(mutex_);
                ++connections_;
            }
            changed_.notify_all();
            // acceptedSockets_ and connectionThreads_ are written here without mutex_. Only the
            // destructor touches them otherwise, after joining this thread.
            acceptedSockets_.push_back(socket);
            connectionThreads_.emplace_back([this, socket] { serve(socket); });
        }
        catch (...)
        {
        }
    }
}

void SilentScheduler::serve(Poco::Net::StreamSocket socket)
{
    Utils::MsgStreamSocket framed(&socket);
    bool open = true;
    while (open && !stopping_)
    {
        try
        {
            if (!socket.poll(pollInterval, Poco::Net::Socket::SELECT_READ))
                continue;
            std::string text;
            // false means the peer closed or the frame could not be read. The loop then ends and
            // the socket is closed below.
            open = framed.receiveMessage(text);
            if (!open)
                break;
            const std::string name = messageName(text);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                ++received_[name];
            }
            changed_.notify_all();
            if (answerHandshake_ && name == Utils::Messages::MsgConnect::messageName())
                framed.sendMessage(Utils::Messages::MsgConnectResponse().toString());
        }
        catch (...)
        {
            // Any exception ends this connection, as a close does.
            open = false;
        }
    }
    try
    {
        socket.close();
    }
    catch (...)
    {
    }
}

size_t SilentScheduler::connections() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return connections_;
}

size_t SilentScheduler::received(const std::string& msgName) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = received_.find(msgName);
    return found == received_.end() ? 0 : found->second;
}

bool SilentScheduler::waitFor(const std::function<bool()>& predicate,
                              std::chrono::milliseconds deadline) const
{
    const auto until = std::chrono::steady_clock::now() + deadline;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;)
    {
        lock.unlock();
        // The predicate runs unlocked so it may call connections or received, which take mutex_.
        const bool holds = predicate();
        lock.lock();
        if (holds)
            return true;
        if (std::chrono::steady_clock::now() >= until)
            return false;
        // A notify and a 50 ms timeout both lead back to a new check. The deadline is tested only
        // after a failed check, so a predicate that holds at the deadline still returns true.
        changed_.wait_for(lock, std::chrono::milliseconds(50));
    }
}
} // namespace Quarn::TestSupport

/*
 * Replaces the socket layer under a Poco StreamSocket with a script. Impl serves each read from a
 * queue of steps and records each send into one string, applying a one-shot failure or result and
 * an optional per-call cap. The ScriptedSocket methods lock the same mutex to append steps, set
 * those overrides, or copy out what was recorded. A test can therefore script and inspect from its
 * own thread while the code under test reads and sends on another.
 */
#include "support/ScriptedSocket.h"

#include <Poco/Net/NetException.h>

#include <algorithm>
#include <cstring>

namespace Quarn::TestSupport
{
// Overrides the StreamSocketImpl calls that move data, connect and report addresses, so a
// StreamSocket built on it reaches this object instead of a system socket.
class ScriptedSocket::Impl : public Poco::Net::StreamSocketImpl
{
public:
    // One scripted read outcome; `bytes` is used only by Data and `failure` only by Failure.
    struct Step
    {
        enum Kind
        {
            Data,
            Close,
            Nothing,
            Failure
        } kind;
        std::string bytes;
        std::shared_ptr<Poco::Exception> failure;
    };

    explicit Impl(const std::string& peer) : peer_(peer) {}

    // Records every requested length, even when the script is empty. Example: front chunk "abcdef"
    // and length 4 copies "abcd", returns 4 and keeps "ef" at the front; the next read of 4
    // returns 2 and pops the step.
    int receiveBytes(void* buffer, int length, int /*flags*/) override
    {
        Poco::FastMutex::ScopedLock lock(mutex_);
        readSizes_.push_back(length);
        if (steps_.empty())
            return 0;
        Step& step = steps_.front();
        switch (step.kind)
        {
        case Step::Data:
        {
            size_t n = std::min(step.bytes.size(), static_cast<size_t>(std::max(length, 0)));
            std::memcpy(buffer, step.bytes.data(), n);
            step.bytes.erase(0, n);
            if (step.bytes.empty())
                steps_.pop_front();
            return static_cast<int>(n);
        }
        case Step::Close:
            steps_.pop_front();
            return 0;
        case Step::Nothing:
            steps_.pop_front();
            return -1;
        case Step::Failure:
        {
            // The pointer is copied before pop_front destroys the step, so the exception still
            // exists when it is rethrown.
            auto failure = step.failure;
            steps_.pop_front();
            failure->rethrow();
        }
        }
        return 0;
    }

    // Precedence is a pending failure, then a pending result, then a normal send; each override is
    // used once. With maxSendChunk_ 3 and length 10, three bytes are appended and 3 is returned,
    // leaving the caller to send the rest.
    int sendBytes(const void* buffer, int length, int /*flags*/) override
    {
        Poco::FastMutex::ScopedLock lock(mutex_);
        sendSizes_.push_back(length);
        if (sendFailure_)
        {
            auto failure = sendFailure_;
            sendFailure_.reset();
            failure->rethrow();
        }
        if (nextSendResult_)
        {
            int result = *nextSendResult_;
            nextSendResult_.reset();
            return result;
        }
        int n = maxSendChunk_ > 0 ? std::min(length, maxSendChunk_) : length;
        sent_.append(static_cast<const char*>(buffer), static_cast<size_t>(n));
        return n;
    }

    void connect(const Poco::Net::SocketAddress& /*address*/) override { connectOrFail(); }
    void connect(const Poco::Net::SocketAddress& /*address*/, const Poco::Timespan& /*timeout*/) override
    {
        connectOrFail();
    }

    // Any address is accepted without touching a network; only a pending failure, used once, makes
    // a connect fail.
    void connectOrFail()
    {
        Poco::FastMutex::ScopedLock lock(mutex_);
        if (connectFailure_)
        {
            auto failure = connectFailure_;
            connectFailure_.reset();
            failure->rethrow();
        }
    }

    // After forgetPeer this throws ENOTCONN; otherwise peer_ is parsed as host:port.
    Poco::Net::SocketAddress peerAddress() override
    {
        Poco::FastMutex::ScopedLock lock(mutex_);
        if (peer_.empty())
            throw Poco::Net::NetException("Transport endpoint is not connected", ENOTCONN);
        return Poco::Net::SocketAddress(peer_);
    }

    Poco::Net::SocketAddress address() override { return Poco::Net::SocketAddress("127.0.0.1", 40000); }

    // Guards every field below, for Impl's overrides and ScriptedSocket's methods alike.
    mutable Poco::FastMutex mutex_;
    std::deque<Step> steps_;
    std::vector<int> readSizes_;
    std::vector<int> sendSizes_;
    std::string sent_;
    int maxSendChunk_ = 0;
    std::shared_ptr<Poco::Exception> sendFailure_;
    std::shared_ptr<Poco::Exception> connectFailure_;
    // Null means no override, so any count, including 0 or a negative one, can be scripted.
    std::unique_ptr<int> nextSendResult_;
    std::string peer_;

protected:
    // The destructor is protected, so the object ends through reference counting rather than
    // delete.
    ~Impl() override = default;
};

ScriptedSocket::ScriptedSocket(const std::string& peer) : impl_(new Impl(peer)), socket_(impl_) {}

ScriptedSocket::~ScriptedSocket() = default;

// An empty Data step would make a read return 0 and look like a closed peer, so empty chunks are
// dropped.
void ScriptedSocket::addChunk(const std::string& bytes)
{
    if (bytes.empty())
        return;
    Poco::FastMutex::ScopedLock lock(impl_->mutex_);
    impl_->steps_.push_back({Impl::Step::Data, bytes, nullptr});
}

// Example: "abcdefg" with perRead 3 queues "abc", "def" and "g". perRead must be above 0, since
// pos advances only by it.
void ScriptedSocket::addChunks(const std::string& bytes, size_t perRead)
{
    for (size_t pos = 0; pos < bytes.size(); pos += perRead)
        addChunk(bytes.substr(pos, perRead));
}

void ScriptedSocket::addClose()
{
    Poco::FastMutex::ScopedLock lock(impl_->mutex_);
    impl_->steps_.push_back({Impl::Step::Close, {}, nullptr});
}

void ScriptedSocket::addNothing()
{
    Poco::FastMutex::ScopedLock lock(impl_->mutex_);
    impl_->steps_.push_back({Impl::Step::Nothing, {}, nullptr});
}

void ScriptedSocket::addFailure(const Poco::Exception& exc)
{
    Poco::FastMutex::ScopedLock lock(impl_->mutex_);
    // The clone is owned by the step, so the caller's exception may be a temporary.
    impl_->steps_.push_back({Impl::Step::Failure, {}, std::shared_ptr<Poco::Exception>(exc.clone())});
}

void ScriptedSocket::setMaxSendChunk(int bytes)
{
    Poco::FastMutex::ScopedLock lock(impl_->mutex_);
    impl_->maxSendChunk_ = bytes;
}

void ScriptedSocket::failNextSend(const Poco::Exception& exc)
{
    Poco::FastMutex::ScopedLock lock(impl_->mutex_);
    // A second call before the next send replaces the earlier failure.
    impl_->sendFailure_.reset(exc.clone());
}

void ScriptedSocket::returnOnNextSend(int count)
{
    Poco::FastMutex::ScopedLock lock(impl_->mutex_);
    impl_->nextSendResult_ = std::make_unique<int>(count);
}

void ScriptedSocket::failNextConnect(const Poco::Exception& exc)
{
    Poco::FastMutex::ScopedLock lock(impl_->mutex_);
    impl_->connectFailure_.reset(exc.clone());
}

void ScriptedSocket::forgetPeer()
{
    Poco::FastMutex::ScopedLock lock(impl_->mutex_);
    impl_->peer_.clear();
}

std::vector<int> ScriptedSocket::readSizes() const
{
    Poco::FastMutex::ScopedLock lock(impl_->mutex_);
    return impl_->readSizes_;
}

std::vector<int> ScriptedSocket::sendSizes() const
{
    Poco::FastMutex::ScopedLock lock(impl_->mutex_);
    return impl_->sendSizes_;
}

std::string ScriptedSocket::sent() const
{
    Poco::FastMutex::ScopedLock lock(impl_->mutex_);
    return impl_->sent_;
}

// A partly read chunk remains the front step until its last byte is taken.
size_t ScriptedSocket::pendingSteps() const
{
    Poco::FastMutex::ScopedLock lock(impl_->mutex_);
    return impl_->steps_.size();
}
} // namespace Quarn::TestSupport

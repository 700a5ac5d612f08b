/*
 * Captures every log message sent through Poco's loggers while a LogCapture lives. The constructor
 * routes all loggers to a Channel that stores each message text under a mutex, and the destructor
 * puts back the root's earlier channel and level. lines, contains and count read a copy of what
 * was stored, and clear empties it.
 */
#include "support/LogCapture.h"

#include <Poco/Logger.h>
#include <Poco/Message.h>

#include <gtest/gtest.h>

namespace Quarn::TestSupport
{
class LogCapture::Channel : public Poco::Channel
{
public:
    void log(const Poco::Message& msg) override
    {
        // Checked before storing, so a badly formatted line fails the test yet is still captured.
        EXPECT_EQ(msg.getText().find("[ERRFMT]"), std::string::npos)
            << "badly formatted log line: " << msg.getText();
        Poco::FastMutex::ScopedLock lock(mutex_);
        lines_.push_back(msg.getText());
    }
    std::vector<std::string> lines() const
    {
        Poco::FastMutex::ScopedLock lock(mutex_);
        return lines_;
    }
    void clear()
    {
        Poco::FastMutex::ScopedLock lock(mutex_);
        lines_.clear();
    }

private:
    mutable Poco::FastMutex mutex_;
    std::vector<std::string> lines_;
};

LogCapture::LogCapture(int level) : channel_(new Channel)
{
    Poco::Logger& root = Poco::Logger::root();
    previousChannel_ = root.getChannel();
    previousLevel_ = root.getLevel();
    // Loggers created before this point keep the channel they copied from the
    // root, so set the channel on every existing logger.
    Poco::Logger::setChannel("", Poco::Channel::Ptr(channel_.get(), true));
    Poco::Logger::setLevel("", level);
}

LogCapture::~LogCapture()
{
    // Applied to every logger, as the constructor's change was.
    Poco::Logger::setChannel("", previousChannel_);
    Poco::Logger::setLevel("", previousLevel_);
}

std::vector<std::string> LogCapture::lines() const
{
    return channel_->lines();
}

bool LogCapture::contains(const std::string& text) const
{
    return count(text) > 0;
}

size_t LogCapture::count(const std::string& text) const
{
    size_t n = 0;
    // Counts lines, not occurrences: a line holding the text twice counts once.
    for (const auto& line : channel_->lines())
        if (line.find(text) != std::string::npos)
            ++n;
    return n;
}

void LogCapture::clear()
{
    channel_->clear();
}
} // namespace Quarn::TestSupport

#pragma once

#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/Mutex.h>

#include <string>
#include <vector>

namespace Quarn::TestSupport
{
// Captures every message that reaches the root logger (and so every logger that
// has not been given a channel of its own) while it lives. A line containing
// "[ERRFMT]" is a formatting bug and fails the running test.
class LogCapture
{
public:
    explicit LogCapture(int level = 8 /* trace */);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const;
    // True when a captured line contains the text.
    bool contains(const std::string& text) const;
    // The number of captured lines that contain the text.
    size_t count(const std::string& text) const;
    void clear();

private:
    class Channel;
    Poco::AutoPtr<Channel> channel_;
    Poco::AutoPtr<Poco::Channel> previousChannel_;
    int previousLevel_;
};
} // namespace Quarn::TestSupport

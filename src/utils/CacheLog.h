#pragma once

#include "utils/Logging.h"

#include <Poco/Exception.h>
#include <Poco/Format.h>
#include <Poco/Logger.h>
#include <Poco/Stopwatch.h>

#include <exception>
#include <string>

// Logging helpers of the cache's sources: every line goes to the root logger and is
// formatted only when the logger admits its level.
namespace Quarn::Utils::CacheLog
{
template <typename... Args> void log(Poco::Message::Priority priority, const char* format, Args... args)
{
    logAt(priority, nullptr, 0, format, args...);
}

template <typename... Args> void trace(const char* format, Args... args)
{
    log(Poco::Message::PRIO_TRACE, format, args...);
}
template <typename... Args> void debug(const char* format, Args... args)
{
    log(Poco::Message::PRIO_DEBUG, format, args...);
}
template <typename... Args> void information(const char* format, Args... args)
{
    log(Poco::Message::PRIO_INFORMATION, format, args...);
}
template <typename... Args> void warning(const char* format, Args... args)
{
    log(Poco::Message::PRIO_WARNING, format, args...);
}
template <typename... Args> void error(const char* format, Args... args)
{
    log(Poco::Message::PRIO_ERROR, format, args...);
}

// Logs the exception in flight in the three error forms that share the prefix:
// "<prefix> : <display text>", "<prefix> : '<what>'" or the prefix alone.
inline void currentException(const char* prefix)
{
    try
    {
        throw;
    }
    catch (const Poco::Exception& e)
    {
        error("%s : %s", std::string(prefix), e.displayText());
    }
    catch (const std::exception& e)
    {
        error("%s : '%s'", std::string(prefix), std::string(e.what()));
    }
    catch (...)
    {
        error(prefix);
    }
}

// Runs the work of a public operation; what escapes is logged with the
// operation's prefix. False when the work failed.
template <typename Work> bool guarded(const char* prefix, Work&& work)
{
    try
    {
        work();
        return true;
    }
    catch (...)
    {
        currentException(prefix);
        return false;
    }
}

inline Poco::UInt64 megabytes(Poco::UInt64 bytes)
{
    return bytes >> 20;
}

inline double seconds(const Poco::Stopwatch& stopwatch)
{
    return static_cast<double>(stopwatch.elapsed()) / 1000000.0;
}
} // namespace Quarn::Utils::CacheLog

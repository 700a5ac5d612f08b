#pragma once

#include "utils/Logging.h"

#include <Poco/Stopwatch.h>
#include <Poco/Types.h>

// Helpers of the cache's log lines: its public operations' error guard and the
// units its lines show.
namespace Quarn::Utils::CacheLog
{
// Runs the work of a public operation; what escapes is logged with the
// operation's prefix ("<prefix> : <display text>", "<prefix> : '<what>'" or the
// prefix alone). False when the work failed.
template <typename Work> bool guarded(const char* prefix, Work&& work)
{
    try
    {
        work();
        return true;
    }
    catch (...)
    {
        QUARN_LOG_CURRENT_EXCEPTION(prefix);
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

#pragma once

#include <Poco/Format.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>

#include <string>

namespace Quarn::Utils
{
// Sends every logger to a rotating log file (5 MB per file, numbered archives,
// kept at most two weeks and ten files) and to the console (standard error),
// all in the line format "QUARN : <date> <time>.<ms> <priority letter> [<thread>] <text>",
// and sets the level by name ("information", "debug", ... or a number 1..8).
// Creates the log file's directory. A file that cannot be opened throws POCO's
// file exception; an unknown level name throws Poco::InvalidArgumentException
// after the channels are in place, leaving the level as it was.
void setupLogging(const std::string& logFilePath, const std::string& levelName);

// Logs one line on the root logger with its source file and line (file may be
// null). The text is formatted only when the logger admits the priority, so a
// disabled level costs no formatting.
template <typename... Args>
void logAt(Poco::Message::Priority priority, const char* file, int line, const char* format, Args... args)
{
    Poco::Logger& logger = Poco::Logger::root();
    if (!logger.is(priority))
        return;
    std::string text;
    if constexpr (sizeof...(Args) == 0)
        text = format;
    else
        text = Poco::format(std::string(format), args...);
    logger.log(Poco::Message(logger.name(), text, priority, file, line));
}
} // namespace Quarn::Utils

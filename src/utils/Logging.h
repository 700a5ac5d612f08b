#pragma once

#include "utils/FormatCheck.h"
#include "utils/PeerText.h"

#include <Poco/Exception.h>
#include <Poco/Format.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>

#include <exception>
#include <optional>
#include <string>

// The one way the programs log: every line goes to the root logger with its
// source file and line, and is formatted only when the logger admits its level.
// The format takes POCO's format specifiers; without arguments it is the text
// itself. A fixed format is checked against the arguments' types while
// compiling (FormatCheck.h): a line that would lose a value does not build.
#define QUARN_LOG(priority, ...)                                                                             \
    (QUARN_CHECK_LOG_FORMAT(__VA_ARGS__), ::Quarn::Utils::logAt(priority, __FILE__, __LINE__, __VA_ARGS__))
#define QUARN_LOG_TRACE(...) QUARN_LOG(Poco::Message::PRIO_TRACE, __VA_ARGS__)
#define QUARN_LOG_DEBUG(...) QUARN_LOG(Poco::Message::PRIO_DEBUG, __VA_ARGS__)
#define QUARN_LOG_INFO(...) QUARN_LOG(Poco::Message::PRIO_INFORMATION, __VA_ARGS__)
#define QUARN_LOG_WARNING(...) QUARN_LOG(Poco::Message::PRIO_WARNING, __VA_ARGS__)
#define QUARN_LOG_ERROR(...) QUARN_LOG(Poco::Message::PRIO_ERROR, __VA_ARGS__)

// Logs the exception in flight as an error; only inside a catch block. Either
// with a prefix, QUARN_LOG_CURRENT_EXCEPTION(prefix), or with the three lines
// of an ExceptionTexts and the leading arguments of its formats,
// QUARN_LOG_CURRENT_EXCEPTION(texts, leading...). Yields what the exception
// says of itself (see logCurrentException).
#define QUARN_LOG_CURRENT_EXCEPTION(...) ::Quarn::Utils::logCurrentException(__FILE__, __LINE__, __VA_ARGS__)

namespace Quarn::Utils
{
// Sends every logger to a rotating log file (5 MB per file, numbered archives,
// kept at most two weeks and ten files) and to the console (standard error),
// all in the line format "QUARN : <date> <time>.<ms> <priority letter> [<thread>] <text>",
// and sets the level by name ("information", "debug", ... or a number 1..8).
// Creates the log file's directory. A file (or directory) that cannot be
// created, opened or written never stops the program: one warning goes to
// standard error and the lines go to the console only (LogFileChannel). An
// unknown level name throws Poco::InvalidArgumentException after the channels
// are in place, leaving the level as it was.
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

// Whether an exception's text is this program's own words only, or may hold
// what a peer sent: a name or a value quoted by a parse error, a path built
// from a name the peer chose.
enum class ExceptionTextOrigin
{
    Own,
    MayHoldPeerText
};

// The most of an exception's text that may hold a peer's text that a log line
// shows: room for our own words and a path or two beside the peer's part.
inline constexpr std::size_t kLoggedExceptionTextBytes = 1024;

// The error lines of an exception in flight, one per kind: a POCO exception's
// line is formatted with its display text, a standard exception's with its
// what(), any other's with nothing more; each after the caller's leading
// arguments. A text that may hold a peer's is escaped and cut for the line
// (escapedForLog, kLoggedExceptionTextBytes), as every peer text is.
struct ExceptionTexts
{
    const char* pocoError;
    const char* standardError;
    const char* unknownError;
    ExceptionTextOrigin origin = ExceptionTextOrigin::Own;
};

// "<prefix> : <display text>", "<prefix> : '<what>'" or the prefix alone.
inline constexpr ExceptionTexts kPrefixedExceptionTexts{"%s : %s", "%s : '%s'", "%s"};
// "<prefix> : '<display text>'", "<prefix> : '<what>'" or the prefix alone.
inline constexpr ExceptionTexts kQuotedExceptionTexts{"%s : '%s'", "%s : '%s'", "%s"};
// The prefixed and the quoted lines of an exception whose text may hold a peer's.
inline constexpr ExceptionTexts kPrefixedPeerExceptionTexts{"%s : %s", "%s : '%s'", "%s",
                                                            ExceptionTextOrigin::MayHoldPeerText};
inline constexpr ExceptionTexts kQuotedPeerExceptionTexts{"%s : '%s'", "%s : '%s'", "%s",
                                                          ExceptionTextOrigin::MayHoldPeerText};

// The exception's text as the line of its origin shows it.
inline std::string loggedExceptionText(const std::string& text, ExceptionTextOrigin origin)
{
    return origin == ExceptionTextOrigin::Own ? text : escapedForLog(text, kLoggedExceptionTextBytes);
}

// POCO's format takes a string, not a C string.
inline std::string formatArgument(const char* text)
{
    return text;
}
template <typename T> const T& formatArgument(const T& value)
{
    return value;
}

// Logs the exception in flight (only inside a catch block) as an error with the
// line of its kind, formatted with the leading arguments first. Returns the
// POCO exception's display text or the standard exception's what() as they
// are (not escaped); nothing for an exception of any other kind.
template <typename... Args>
std::optional<std::string> logCurrentException(const char* file, int line, const ExceptionTexts& texts,
                                               const Args&... leading)
{
    try
    {
        throw;
    }
    catch (const Poco::Exception& e)
    {
        std::string text = e.displayText();
        logAt(Poco::Message::PRIO_ERROR, file, line, texts.pocoError, formatArgument(leading)...,
              loggedExceptionText(text, texts.origin));
        return text;
    }
    catch (const std::exception& e)
    {
        std::string text = e.what();
        logAt(Poco::Message::PRIO_ERROR, file, line, texts.standardError, formatArgument(leading)...,
              loggedExceptionText(text, texts.origin));
        return text;
    }
    catch (...)
    {
        logAt(Poco::Message::PRIO_ERROR, file, line, texts.unknownError, formatArgument(leading)...);
        return std::nullopt;
    }
}

// The prefixed lines: "<prefix> : <display text>", "<prefix> : '<what>'" or
// the prefix alone.
inline std::optional<std::string> logCurrentException(const char* file, int line, const char* prefix)
{
    return logCurrentException(file, line, kPrefixedExceptionTexts, prefix);
}
} // namespace Quarn::Utils

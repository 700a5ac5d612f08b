#pragma once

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
// itself.
#define QUARN_LOG(priority, ...) ::Quarn::Utils::logAt(priority, __FILE__, __LINE__, __VA_ARGS__)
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

// The error lines of an exception in flight, one per kind: a POCO exception's
// line is formatted with its display text, a standard exception's with its
// what(), any other's with nothing more; each after the caller's leading
// arguments.
struct ExceptionTexts
{
    const char* pocoError;
    const char* standardError;
    const char* unknownError;
};

// "<prefix> : <display text>", "<prefix> : '<what>'" or the prefix alone.
inline constexpr ExceptionTexts kPrefixedExceptionTexts{"%s : %s", "%s : '%s'", "%s"};
// "<prefix> : '<display text>'", "<prefix> : '<what>'" or the prefix alone.
inline constexpr ExceptionTexts kQuotedExceptionTexts{"%s : '%s'", "%s : '%s'", "%s"};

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
// POCO exception's display text or the standard exception's what(); nothing
// for an exception of any other kind.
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
        logAt(Poco::Message::PRIO_ERROR, file, line, texts.pocoError, formatArgument(leading)..., text);
        return text;
    }
    catch (const std::exception& e)
    {
        std::string text = e.what();
        logAt(Poco::Message::PRIO_ERROR, file, line, texts.standardError, formatArgument(leading)..., text);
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

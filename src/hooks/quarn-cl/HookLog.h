#pragma once

// Logging of the hook's sources: every line goes to the root logger with its
// source file and line, and is formatted only when the logger admits its level.

#include <Poco/Format.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>

#include <string>

namespace Quarn::Hook
{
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
} // namespace Quarn::Hook

#define HOOK_TRACE(...) ::Quarn::Hook::logAt(Poco::Message::PRIO_TRACE, __FILE__, __LINE__, __VA_ARGS__)
#define HOOK_DEBUG(...) ::Quarn::Hook::logAt(Poco::Message::PRIO_DEBUG, __FILE__, __LINE__, __VA_ARGS__)
#define HOOK_INFO(...) ::Quarn::Hook::logAt(Poco::Message::PRIO_INFORMATION, __FILE__, __LINE__, __VA_ARGS__)
#define HOOK_WARNING(...) ::Quarn::Hook::logAt(Poco::Message::PRIO_WARNING, __FILE__, __LINE__, __VA_ARGS__)
#define HOOK_ERROR(...) ::Quarn::Hook::logAt(Poco::Message::PRIO_ERROR, __FILE__, __LINE__, __VA_ARGS__)

#pragma once

// Logging of the scheduler's sources: every line goes to the root logger with its
// source file and line, and is formatted only when the logger admits its level.

#include "utils/Logging.h"

#define SCHED_TRACE(...) ::Quarn::Utils::logAt(Poco::Message::PRIO_TRACE, __FILE__, __LINE__, __VA_ARGS__)
#define SCHED_DEBUG(...) ::Quarn::Utils::logAt(Poco::Message::PRIO_DEBUG, __FILE__, __LINE__, __VA_ARGS__)
#define SCHED_INFO(...)                                                                                      \
    ::Quarn::Utils::logAt(Poco::Message::PRIO_INFORMATION, __FILE__, __LINE__, __VA_ARGS__)
#define SCHED_WARNING(...) ::Quarn::Utils::logAt(Poco::Message::PRIO_WARNING, __FILE__, __LINE__, __VA_ARGS__)
#define SCHED_ERROR(...) ::Quarn::Utils::logAt(Poco::Message::PRIO_ERROR, __FILE__, __LINE__, __VA_ARGS__)

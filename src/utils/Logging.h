#pragma once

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
} // namespace Quarn::Utils

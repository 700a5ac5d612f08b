#pragma once

// Small helpers the end-to-end tests share: counting a text in a log, the part
// of a log line's format that every such line holds, and polling for a state
// with a deadline.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace Quarn::TestSupport
{
// How often part occurs in text, without overlaps.
size_t countOf(const std::string& text, const std::string& part);
// How many lines of the text hold both parts.
size_t linesWith(const std::string& text, const std::string& part, const std::string& other);
// The most of something at once that a log tells of: each line that holds
// `start` begins one, each that holds `end` ends one, in the text's order.
size_t mostAtOnce(const std::string& text, const std::string& start, const std::string& end);
// The fixed start of a format text, before its first "%": what every line
// made from it begins with.
std::string fixedStartOf(const std::string& format);
// What every error line of the programs' logs holds: its level's letter
// between the time and the thread ("%q [%I]" in the log pattern).
inline const std::string kErrorLine = " E [";
// Polls condition every 20 ms until it holds (true) or seconds have passed (false).
bool waitFor(const std::function<bool()>& condition, long seconds = 120);
// The ids of the processes of this machine whose command line holds text.
std::vector<int> processesRunning(const std::string& text);
} // namespace Quarn::TestSupport

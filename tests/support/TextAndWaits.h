#pragma once

// Small helpers the end-to-end tests share: counting a text in a log and
// polling for a state with a deadline.

#include <cstddef>
#include <functional>
#include <string>

namespace Quarn::TestSupport
{
// How often part occurs in text, without overlaps.
size_t countOf(const std::string& text, const std::string& part);
// Polls condition every 20 ms until it holds (true) or seconds have passed (false).
bool waitFor(const std::function<bool()>& condition, long seconds = 120);
} // namespace Quarn::TestSupport

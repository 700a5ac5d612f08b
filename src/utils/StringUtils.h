#pragma once

// String helpers on byte strings (no character-set handling), used to take
// apart and put together configuration values, tool output, command lines and
// paths.

#include <set>
#include <string>
#include <vector>

namespace Quarn::Utils
{
// Options of splitString (the values of POCO's string tokenizer).
constexpr int SPLIT_IGNORE_EMPTY = 1; // drop empty tokens
constexpr int SPLIT_TRIM = 2;         // trim white space from each token

// Splits the text at every character that occurs in `separators` and appends the
// tokens to `tokens` (which is not cleared first).
void splitString(const std::string& text, const std::string& separators, int options,
                 std::vector<std::string>& tokens);

// Splits the text once, at the first character that occurs in `separator`. The
// head is the text before it; the tail starts separator.size() characters after
// it and is left unchanged when that lies beyond the text. Returns whether the
// head is non-empty; changes nothing when no separator character occurs.
bool splitFirst(const std::string& text, const std::string& separator, std::string& head, std::string& tail);

// Removes leading and trailing white space (blank, \t, \n, \v, \f, \r).
void trim(std::string& text);

// Puts the items in order into `output` (cleared first) with the separator
// between consecutive items, and returns `output`.
std::string& join(const std::vector<std::string>& items, const std::string& separator, std::string& output);
std::string& join(const std::set<std::string>& items, const std::string& separator, std::string& output);
std::string join(const std::vector<std::string>& items, const std::string& separator);

// Replaces every occurrence of `search` from `start` on; the search continues after
// each inserted replacement. An empty search text leaves the text unchanged.
std::string replaceAll(std::string text, const std::string& search, const std::string& replacement,
                       std::string::size_type start = 0);
std::string& replaceAllInPlace(std::string& text, const std::string& search, const std::string& replacement,
                               std::string::size_type start = 0);

// Replaces every item equal to `oldValue`, from index `first` on, by `newValue`;
// returns the number of items replaced.
size_t replaceItems(std::vector<std::string>& items, const std::string& oldValue, const std::string& newValue,
                    size_t first = 0);

// Adds a double quote at the start and at the end where one is missing.
std::string quote(const std::string& text);
// Removes one leading and one trailing double quote where present.
std::string unquote(const std::string& text);
} // namespace Quarn::Utils

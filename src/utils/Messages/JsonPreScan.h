#pragma once

// A counting pass over a message text before the JSON library parses it. The
// library spends a few hundred bytes on every value it keeps, so a text of
// nothing but tiny values ("[{},{},...]") or of deep nesting would cost many
// times its size: the pass refuses such texts first, in one walk over the bytes
// that allocates nothing but the name it reports.

#include <cstddef>
#include <string>

namespace Quarn::Utils::Messages
{
struct JsonScanLimits
{
    // The deepest nesting of objects and arrays.
    int maxDepth = 32;
    // Every text may hold this many values, whatever its size ...
    std::size_t minValues = 4096;
    // ... and one more for each this many bytes of it.
    std::size_t bytesPerValue = 10;
};

class JsonPreScan
{
public:
    // Walks `text`; `nameKey` is the key whose text value at the top level is
    // reported by name() (the first one found).
    JsonPreScan(const std::string& text, const std::string& nameKey, const JsonScanLimits& limits = {});

    // True when the text keeps within the limits. The walk follows strings and
    // their escapes but checks no other grammar: that is the parser's job.
    bool withinLimits() const { return refusal.empty(); }
    // Why the text is refused; empty when it is not.
    const std::string& why() const { return refusal; }
    // The text value of the name key in the outermost object; empty when none.
    const std::string& name() const { return foundName; }
    // The values counted (objects, arrays, strings other than keys, numbers,
    // literals) up to where the walk stopped.
    std::size_t values() const { return valueCount; }

private:
    void walk(const std::string& text, const std::string& nameKey, const JsonScanLimits& limits);
    // The position after the string that starts at `start` (its opening quote);
    // text.size() when it is not closed. Keeps short strings of the top level.
    std::size_t skipString(const std::string& text, std::size_t start, std::string* kept) const;

    std::string refusal;
    std::string foundName;
    std::size_t valueCount = 0;
};
} // namespace Quarn::Utils::Messages

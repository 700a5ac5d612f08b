/*
 * Counts the values of a JSON text and tracks how deeply it nests, in one walk over its bytes, and
 * refuses the text when either passes the limits. The same walk picks out the string value of one
 * key in the outermost object. The constructor runs walk once. walk hands each string to
 * skipString, which jumps over it and keeps the short ones seen at depth 1, so a key can be
 * compared and a name value taken. The results stay in refusal, foundName and valueCount for the
 * header's getters.
 */
#include "utils/Messages/JsonPreScan.h"

#include "utils/Messages/MsgTexts.h"

#include <Poco/Format.h>

namespace Quarn::Utils::Messages
{
namespace
{
// A top-level string longer than this is neither the name key nor a name.
constexpr std::size_t kKeptStringLength = 128;

// These four bytes are JSON's whitespace; each one also ends a number or literal run.
bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// These bytes separate or bracket values: each ends a scalar run, and a separator counts no value
// itself.
bool isStructural(char c)
{
    return c == '{' || c == '}' || c == '[' || c == ']' || c == ',' || c == ':' || c == '"';
}
} // namespace

JsonPreScan::JsonPreScan(const std::string& text, const std::string& nameKey, const JsonScanLimits& limits)
{
    walk(text, nameKey, limits);
}

// For the string "ab" starting at 0, the closing quote is found at 3, the length 3-0-1 = 2 is
// kept, and 4 is returned. A string longer than kKeptStringLength leaves kept as it was passed in.
std::size_t JsonPreScan::skipString(const std::string& text, std::size_t start, std::string* kept) const
{
    std::size_t i = start + 1;
    while (i < text.size())
    {
        const char c = text[i];
        if (c == '"')
        {
            if (kept && i - start - 1 <= kKeptStringLength)
                kept->assign(text, start + 1, i - start - 1);
            return i + 1;
        }
        // A backslash skips the byte after it, so an escaped quote does not end the string.
        i += c == '\\' ? 2 : 1;
    }
    return text.size();
}

void JsonPreScan::walk(const std::string& text, const std::string& nameKey, const JsonScanLimits& limits)
{
    // With the defaults, a 1000-byte text may hold 4096 + 1000/10 = 4196 values.
    const std::size_t maxValues = limits.minValues + text.size() / limits.bytesPerValue;
    int depth = 0;
    // True inside a run of number or literal bytes, so that "123" or "true" counts as one value.
    bool inScalar = false;
    // The last top-level string, while it may still turn out to be a key.
    std::string lastString;
    bool afterString = false;
    // Set by a colon after the name key at depth 1; the string right after it becomes the name.
    bool nameFollows = false;
    std::size_t i = 0;
    while (i < text.size())
    {
        const char c = text[i];
        if (isBlank(c))
        {
            inScalar = false;
            ++i;
            continue;
        }
        // Only the first name is taken, since foundName must still be empty. Any other non-blank
        // byte except a quote disarms nameFollows, so the name must be the string directly after
        // the colon.
        if (c == ':' && afterString && depth == 1)
            nameFollows = foundName.empty() && lastString == nameKey;
        else if (c != '"')
            nameFollows = false;
        afterString = false;
        if (c == '"')
        {
            std::string kept;
            // Strings are kept only at depth 1, so deeper strings allocate nothing.
            const std::size_t end = skipString(text, i, depth == 1 ? &kept : nullptr);
            // A key is followed by a colon: it is no value.
            std::size_t next = end;
            // Looks past blanks for a colon. In {"a":"b"} the key "a" is not counted, so the
            // values are the object and "b", 2 in all.
            while (next < text.size() && isBlank(text[next]))
                ++next;
            const bool isKey = next < text.size() && text[next] == ':';
            if (!isKey)
                ++valueCount;
            // A name value longer than kKeptStringLength gives an empty kept, so foundName stays
            // empty.
            if (nameFollows && !isKey)
                foundName = kept;
            nameFollows = false;
            lastString = kept;
            afterString = true;
            inScalar = false;
            i = end;
        }
        else if (c == '{' || c == '[')
        {
            ++valueCount;
            // The depth is checked after it is raised: with maxDepth 32 the 33rd open bracket
            // refuses. The walk stops at once, so valueCount counts only up to there.
            if (++depth > limits.maxDepth)
            {
                refusal = Poco::format(std::string(MsgTexts::JsonTooDeep), limits.maxDepth);
                return;
            }
            inScalar = false;
            ++i;
        }
        else if (c == '}' || c == ']')
        {
            // Closers are not matched against their openers; the walk checks no grammar beyond
            // strings.
            --depth;
            inScalar = false;
            ++i;
        }
        else if (isStructural(c))
        {
            inScalar = false;
            ++i;
        }
        else
        {
            // Only the first byte of a run counts: "1,2" counts two values, because the comma ends
            // the first run.
            if (!inScalar)
                ++valueCount;
            inScalar = true;
            ++i;
        }
        // Checked after each step, so the walk stops at the first value over the limit.
        if (valueCount > maxValues)
        {
            refusal = Poco::format(std::string(MsgTexts::JsonTooManyValues), maxValues, text.size());
            return;
        }
    }
}
} // namespace Quarn::Utils::Messages

/*
 * Byte-wise string helpers for splitting into tokens, trimming, joining, replacing and quoting.
 * The splitters and joins write into outputs the caller supplies. The three join overloads each
 * call joinItems, and replaceAll calls replaceAllInPlace.
 */
#include "utils/StringUtils.h"

#include <Poco/Ascii.h>

#include <algorithm>

namespace Quarn::Utils
{
namespace
{
bool startsWithQuote(const std::string& text)
{
    return !text.empty() && text.front() == '"';
}

bool endsWithQuote(const std::string& text)
{
    return !text.empty() && text.back() == '"';
}

void appendToken(std::string& token, int options, std::vector<std::string>& tokens)
{
    // Trimming happens before the emptiness test, so a blank token counts as empty and is dropped
    // under SPLIT_IGNORE_EMPTY.
    if (options & SPLIT_TRIM)
        trim(token);
    if (!token.empty() || !(options & SPLIT_IGNORE_EMPTY))
        tokens.push_back(token);
}

template <typename Items>
std::string& joinItems(const Items& items, const std::string& separator, std::string& output)
{
    output.clear();
    bool first = true;
    for (const auto& item : items)
    {
        if (!first)
            output += separator;
        output += item;
        first = false;
    }
    return output;
}
} // namespace

void splitString(const std::string& text, const std::string& separators, int options,
                 std::vector<std::string>& tokens)
{
    std::string token;
    // Set only when empty tokens are kept; it marks a text that ends in a separator, which needs
    // one more empty token at the end.
    bool separatorLast = false;
    for (char c : text)
    {
        if (separators.find(c) != std::string::npos)
        {
            appendToken(token, options, tokens);
            if (!(options & SPLIT_IGNORE_EMPTY))
                separatorLast = true;
            token.clear();
        }
        else
        {
            token += c;
            separatorLast = false;
        }
    }
    // Example without options: "a,,b," gives a, an empty token, b, and a final empty token added
    // here; with SPLIT_IGNORE_EMPTY it gives only a and b.
    if (!token.empty())
        appendToken(token, options, tokens);
    else if (separatorLast)
        tokens.emplace_back();
}

bool splitFirst(const std::string& text, const std::string& separator, std::string& head, std::string& tail)
{
    // An empty input or separator leaves head and tail untouched; the result then reports the head
    // the caller passed in.
    if (text.empty() || separator.empty())
        return !head.empty();
    std::string::size_type pos = text.find_first_of(separator);
    if (pos == std::string::npos)
        return !head.empty();
    head = text.substr(0, pos);
    if (pos + separator.size() < text.size())
        tail = text.substr(pos + separator.size());
    return !head.empty();
}

void trim(std::string& text)
{
    std::string::size_type first = 0;
    while (first < text.size() && Poco::Ascii::isSpace(text[first]))
        ++first;
    std::string::size_type last = text.size();
    while (last > first && Poco::Ascii::isSpace(text[last - 1]))
        --last;
    // An all-blank or empty text ends with first equal to last, giving an empty string.
    text = text.substr(first, last - first);
}

std::string& join(const std::vector<std::string>& items, const std::string& separator, std::string& output)
{
    return joinItems(items, separator, output);
}

std::string& join(const std::set<std::string>& items, const std::string& separator, std::string& output)
{
    return joinItems(items, separator, output);
}

std::string join(const std::vector<std::string>& items, const std::string& separator)
{
    std::string output;
    return joinItems(items, separator, output);
}

std::string replaceAll(std::string text, const std::string& search, const std::string& replacement,
                       std::string::size_type start)
{
    replaceAllInPlace(text, search, replacement, start);
    return text;
}

std::string& replaceAllInPlace(std::string& text, const std::string& search, const std::string& replacement,
                               std::string::size_type start)
{
    if (search.empty())
        return text;
    std::string::size_type pos = text.find(search, start);
    while (pos != std::string::npos)
    {
        text.replace(pos, search.size(), replacement);
        // The search resumes after the inserted text, so a replacement that contains the search
        // text is not replaced again: "a" to "aa" on "aa" gives "aaaa" and ends.
        pos = text.find(search, pos + replacement.size());
    }
    return text;
}

size_t replaceItems(std::vector<std::string>& items, const std::string& oldValue, const std::string& newValue,
                    size_t first)
{
    size_t replaced = 0;
    for (size_t i = first; i < items.size(); ++i)
    {
        if (items[i] == oldValue)
        {
            items[i] = newValue;
            ++replaced;
        }
    }
    return replaced;
}

std::string quote(const std::string& text)
{
    std::string result = text;
    // Both tests look at the original text, so a lone quote counts as starting and ending with one
    // and comes back unchanged.
    if (!startsWithQuote(text))
        result.insert(result.begin(), '"');
    if (!endsWithQuote(text))
        result += '"';
    return result;
}

std::string unquote(const std::string& text)
{
    std::string result = text;
    // The trailing test looks at the shortened text: a lone quote becomes empty and nothing more
    // is removed.
    if (startsWithQuote(result))
        result.erase(0, 1);
    if (endsWithQuote(result))
        result.pop_back();
    return result;
}
} // namespace Quarn::Utils

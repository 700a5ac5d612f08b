#include "utils/LogRedaction.h"

#include "utils/FoundationTexts.h"

namespace Quarn::Utils
{
namespace
{
const std::string secretKey = std::string("\"") + Texts::KEY_CLUSTER_SECRET_KEY + "\"";
const std::string mask = "***";

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

size_t skipBlanks(const std::string& text, size_t pos)
{
    while (pos < text.size() && isBlank(text[pos]))
        ++pos;
    return pos;
}

// The end (exclusive) of the string whose opening quote stands before `pos`:
// the position of its closing quote, or the end of the text.
size_t endOfString(const std::string& text, size_t pos)
{
    while (pos < text.size() && text[pos] != '"')
        pos += text[pos] == '\\' ? 2 : 1;
    return pos < text.size() ? pos : text.size();
}

// The end (exclusive) of a bare value (number, literal) starting at `pos`.
size_t endOfBareValue(const std::string& text, size_t pos)
{
    while (pos < text.size() && text[pos] != ',' && text[pos] != '}' && text[pos] != ']' &&
           !isBlank(text[pos]))
        ++pos;
    return pos;
}
} // namespace

std::string redactClusterSecret(const std::string& text, std::size_t maxLength)
{
    std::string result = text;
    size_t pos = 0;
    while ((pos = result.find(secretKey, pos)) != std::string::npos)
    {
        pos = skipBlanks(result, pos + secretKey.size());
        if (pos >= result.size() || result[pos] != ':')
            continue;
        pos = skipBlanks(result, pos + 1);
        if (pos >= result.size())
            break;
        size_t begin = pos;
        size_t end;
        if (result[pos] == '"')
        {
            begin = pos + 1;
            end = endOfString(result, begin);
        }
        else
            end = endOfBareValue(result, pos);
        result.replace(begin, end - begin, mask);
        pos = begin + mask.size();
    }
    if (result.size() > maxLength)
        result.resize(maxLength);
    return result;
}
} // namespace Quarn::Utils

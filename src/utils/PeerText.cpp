/*
 * Filters peer text byte by byte: withoutControlCharacters decides per ASCII byte or per whole
 * UTF-8 sequence what to keep, escapedForLog hex-escapes and truncates, and boundedPart cuts and
 * appends a note of what was left out.
 */
#include "utils/PeerText.h"

#include "utils/FoundationTexts.h"

#include <Poco/Format.h>

#include <algorithm>

namespace Quarn::Utils
{
namespace
{
// The length of the UTF-8 sequence that starts at `at`, 0 when none does.
std::size_t utf8SequenceAt(const std::string& text, std::size_t at)
{
    // Lead bytes C0, C1 and F5 to FF give 0, as does a sequence that runs past the end or has a
    // byte outside 10xxxxxx after its lead.
    const auto byte = static_cast<unsigned char>(text[at]);
    std::size_t length = 0;
    if (byte >= 0xC2 && byte <= 0xDF)
        length = 2;
    else if (byte >= 0xE0 && byte <= 0xEF)
        length = 3;
    else if (byte >= 0xF0 && byte <= 0xF4)
        length = 4;
    if (length == 0 || at + length > text.size())
        return 0;
    for (std::size_t next = at + 1; next < at + length; ++next)
        if ((static_cast<unsigned char>(text[next]) & 0xC0) != 0x80)
            return 0;
    return length;
}

bool isKeptControl(unsigned char byte)
{
    return byte == '\t' || byte == '\r' || byte == '\n';
}
} // namespace

std::string withoutControlCharacters(const std::string& text)
{
    std::string kept;
    kept.reserve(text.size());
    for (std::size_t at = 0; at < text.size();)
    {
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte < 0x80)
        {
            if ((byte >= 0x20 && byte != 0x7F) || isKeptControl(byte))
                kept += text[at];
            ++at;
            continue;
        }
        const std::size_t length = utf8SequenceAt(text, at);
        if (length == 0)
        {
            // A byte of no sequence (another code page's letter): kept unless
            // a terminal could read it as a C1 control.
            if (byte > 0x9F)
                kept += text[at];
            ++at;
            continue;
        }
        // C1 controls are C2 80 to C2 9F in UTF-8: C2 9B is dropped, C2 A9 is kept.
        const bool c1 = length == 2 && byte == 0xC2 && static_cast<unsigned char>(text[at + 1]) <= 0x9F;
        if (!c1)
            kept.append(text, at, length);
        // The whole sequence is skipped either way, so its continuation bytes are never judged
        // alone.
        at += length;
    }
    return kept;
}

std::string escapedForLog(const std::string& text, std::size_t maxLength)
{
    static const char kHex[] = "0123456789abcdef";
    std::string escaped;
    const std::size_t shown = std::min(text.size(), maxLength);
    for (std::size_t at = 0; at < shown; ++at)
    {
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte == '\\')
            escaped += "\\\\";
        else if (byte >= 0x20 && byte < 0x7F)
            escaped += static_cast<char>(byte);
        else
        {
            escaped += "\\x";
            // High nibble first, then low: byte 0x1B becomes \x1b.
            escaped += kHex[byte >> 4];
            escaped += kHex[byte & 0x0F];
        }
    }
    // Truncation counts input bytes, not output: with maxLength 4, "abcdef" gives "abcd...[6]";
    // escapes can make the result longer than maxLength.
    if (shown < text.size())
        escaped += "...[" + std::to_string(text.size()) + "]";
    return escaped;
}

std::string boundedPart(const std::string& text, std::size_t maxBytes)
{
    if (text.size() <= maxBytes)
        return text;
    // The note gives the bytes removed: a 1000-byte text with maxBytes 600 reports 400.
    return text.substr(0, maxBytes) + "\r\n" +
           Poco::format(std::string(Texts::TEXT_LEFT_OUT), std::to_string(text.size() - maxBytes));
}
} // namespace Quarn::Utils

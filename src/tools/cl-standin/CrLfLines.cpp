/*
 * Converts output in chunks. Each run of CRs waits in heldCrs until the next character decides it,
 * and finish closes an open last line with one CR and resets both fields.
 */
#include "CrLfLines.h"

namespace Quarn::Tools
{
std::string CrLfLines::convert(const char* data, size_t size)
{
    std::string converted;
    converted.reserve(size + size / 16 + 2);
    for (size_t at = 0; at < size; ++at)
    {
        const char c = data[at];
        if (c == '\r')
        {
            ++heldCrs;
            lineOpen = true;
            continue;
        }
        // Example: "a\r\r\nb" gives "a\r\nb", and finish adds "\r"; split into "a\r" and "\r\nb",
        // it gives the same.
        if (c == '\n')
        {
            converted += "\r\n";
            lineOpen = false;
        }
        else
        {
            converted.append(heldCrs, '\r');
            converted += c;
            lineOpen = true;
        }
        heldCrs = 0;
    }
    return converted;
}

std::string CrLfLines::finish()
{
    const bool open = lineOpen;
    heldCrs = 0;
    lineOpen = false;
    return open ? std::string("\r") : std::string();
}
} // namespace Quarn::Tools

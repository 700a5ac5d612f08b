/*
 * Supplies hostile peer texts and messages, plus a checker for a log afterwards. Each text row
 * pairs a name and the raw bytes with an escaped prefix. hostileMessages joins all the raw texts
 * into broken or oversized JSON. rawPeerTextIn scans a log line by line and reports the first
 * forged line, overlong line or raw control byte, returning empty when it finds none.
 */
#include "support/HostileTexts.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

namespace Quarn::TestSupport
{
std::vector<HostileText> hostileTexts()
{
    using namespace std::string_literals;
    return {
        {"a window title and a screen clear", "host\x1b]0;owned\x07\x1b[2J\x1b[H",
         "host\\x1b]0;owned\\x07\\x1b[2J"},
        {"a terminal link", "host\x1b]8;;http://evil/\x1b\\click\x1b]8;;\x1b\\", "host\\x1b]8;;http://evil/"},
        // (as UTF-8: a peer's JSON holds no byte of no UTF-8 sequence)
        {"C1 controls",
         "host\xc2\x9b"
         "31mred\xc2\x85"
         "next",
         "host\\xc2\\x9b31mred\\xc2\\x85next"},
        {"a NUL that cuts the line", "host\0after-the-nul"s, "host\\x00after-the-nul"},
        {"a forged line", "host\r\n" + kForgedLine + "\n", "host\\x0d\\x0a2026-01-01"},
        // Long, yet a Connect that holds it twice is within the 4096 bytes of a first message.
        {"a text of 1500 bytes", "host" + std::string(1496, 'w'), "host" + std::string(200, 'w')},
    };
}

std::string jsonString(const std::string& bytes)
{
    std::string quoted = "\"";
    for (const char c : bytes)
    {
        const auto byte = static_cast<unsigned char>(c);
        // Only quote, backslash and bytes below 0x20 are escaped. DEL and bytes from 0x80 pass
        // through raw, so the C1 sequences stay inside the string.
        if (c == '"' || c == '\\')
            quoted += std::string("\\") + c;
        else if (byte < 0x20)
        {
            char escaped[8];
            std::snprintf(escaped, sizeof(escaped), "\\u%04x", byte);
            quoted += escaped;
        }
        else
            quoted += c;
    }
    return quoted + "\"";
}

std::vector<HostileMessage> hostileMessages()
{
    std::string raw;
    for (const HostileText& hostile : hostileTexts())
        raw += hostile.text;
    return {
        {"JSON that breaks off within a string of raw control bytes",
         R"({"msg_name": "BuildJobSubmit", "sender_host_name": ")" + raw},
        {"JSON with raw control bytes outside any string", R"({"msg_name": "BuildJobSubmit", )" + raw + "}"},
        {"a message whose unknown name of 100 KiB holds control bytes",
         R"({"msg_name": )" + jsonString(raw + std::string(100 * 1024, 'n')) + "}"},
    };
}

std::string rawPeerTextIn(const std::string& log, std::size_t maxLineLength)
{
    std::size_t lineStart = 0;
    // `at` runs up to log.size() inclusive, so a last line without a newline is also checked.
    for (std::size_t at = 0; at <= log.size(); ++at)
    {
        if (at == log.size() || log[at] == '\n')
        {
            const std::string line = log.substr(lineStart, at - lineStart);
            // A forged line counts at the start of a line or right after a CR.
            if (line.rfind(kForgedLine, 0) == 0 || line.find("\r" + kForgedLine) != std::string::npos)
                return "a forged line at offset " + std::to_string(lineStart);
            if (line.size() > maxLineLength)
                return "a line of " + std::to_string(line.size()) + " bytes at offset " +
                       std::to_string(lineStart) + ": " + line.substr(0, 200);
            lineStart = at + 1;
            continue;
        }
        const auto byte = static_cast<unsigned char>(log[at]);
        // A CR is only ours at a line's end (a compiler's CR LF).
        const bool lineEnd = byte == '\r' && at + 1 < log.size() && log[at + 1] == '\n';
        const bool c0 = byte < 0x20 && byte != '\t' && !lineEnd;
        const bool c1 =
            (byte >= 0x80 && byte <= 0x9F) && (at == 0 || static_cast<unsigned char>(log[at - 1]) == 0xC2 ||
                                               static_cast<unsigned char>(log[at - 1]) < 0x80);
        if (c0 || byte == 0x7F || c1)
        {
            char hex[8];
            std::snprintf(hex, sizeof(hex), "0x%02x", byte);
            // The excerpt starts up to 80 bytes before the hit and covers 160 bytes, with bytes
            // below 0x20 shown as '?'. For example, a hit at offset 30 shows bytes 0 to 159.
            const std::size_t from = at < 80 ? 0 : at - 80;
            std::string around = log.substr(from, 160);
            std::replace_if(
                around.begin(), around.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; },
                '?');
            return "byte " + std::string(hex) + " at offset " + std::to_string(at) + ": " + around;
        }
    }
    // An empty result means that no raw peer text was found.
    return std::string();
}
} // namespace Quarn::TestSupport

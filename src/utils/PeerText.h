#pragma once

// Text that came from outside (another agent's compiler output, a name a peer
// sent) made safe to show on a console or to write in a log, and long texts
// cut to a bounded part for a log line or a status.

#include <cstddef>
#include <string>

namespace Quarn::Utils
{
// The text without C0 control characters other than TAB, CR and LF, without
// DEL, and without C1 control characters (U+0080 to U+009F, and the single
// bytes 0x80 to 0x9F that are no part of a UTF-8 sequence): nothing in it can
// drive a terminal (escape sequences, window titles, links, clearing).
std::string withoutControlCharacters(const std::string& text);

// The longest part of a text a peer chose (a host name, a uuid, a file, agent
// or build name, a message's field) that a log line shows.
inline constexpr std::size_t kLoggedPeerTextBytes = 256;
// The longest part of a path that holds a name a peer or a build chose (a
// program's folder, a session's folder and the name) that a log line shows.
inline constexpr std::size_t kLoggedPathBytes = 1024;

// The text for one log line: every byte outside printable ASCII written as
// \xNN (a backslash as \\), cut to at most maxLength bytes of the original,
// then "..." and the original's length in brackets when it was longer. Every
// text a peer chose goes through it before it enters a log line, whether or
// not the peer passed the handshake.
std::string escapedForLog(const std::string& text, std::size_t maxLength = kLoggedPeerTextBytes);

// The first maxBytes bytes of the text, then, when it was longer, a line
// saying how many bytes were left out. The text as it is when it is not longer.
std::string boundedPart(const std::string& text, std::size_t maxBytes);
} // namespace Quarn::Utils

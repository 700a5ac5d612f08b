#pragma once

// Texts a hostile peer puts where the protocol expects a name (a host name, a
// uuid, a component), and the check that a log holds none of them raw.

#include <string>
#include <vector>

namespace Quarn::TestSupport
{
struct HostileText
{
    const char* title;
    std::string text;
    // What a log line that shows the text escaped holds of it.
    std::string escaped;
};

// The line a forged text tries to start in a log.
inline const std::string kForgedLine = "2026-01-01 00:00:00.000 E [main] forged by a peer";

// Terminal escapes (a title, a screen clear, a link), C1 controls, a NUL that
// would cut the line, a CR/LF pair that would start a forged line, and a text of
// 1500 bytes (far beyond what a log line shows of it).
std::vector<HostileText> hostileTexts();

// A JSON string of the bytes: quotes, backslashes and C0 controls escaped, every
// other byte as it is (the library's writer would mend a byte of no UTF-8 sequence).
std::string jsonString(const std::string& bytes);

// A message text a peer sends, broken or named on purpose, after its handshake.
struct HostileMessage
{
    const char* title;
    std::string text;
};

// The bytes of every hostile text raw in JSON that breaks off (within a string,
// and outside any), and a message whose name of 100 KiB holds them all: each is
// refused, and only escaped, cut lines may show it. kLongNameRun is a run of
// the long name no log line may show.
std::vector<HostileMessage> hostileMessages();
inline const std::string kLongNameRun(300, 'n');

// The first byte of the log that no log line of ours holds (a C0 control other
// than TAB, LF and a CR before LF, DEL, a C1 control as UTF-8 or as a single byte) as
// "byte 0xNN at offset N: <around it>", or a line that starts with the forged
// text, or a line longer than `maxLineLength`; empty when there is none.
std::string rawPeerTextIn(const std::string& log, std::size_t maxLineLength = 12 * 1024);
} // namespace Quarn::TestSupport

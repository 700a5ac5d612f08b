// Another machine's text is shown and logged without anything that drives a
// terminal or forges a log line, and long texts are cut with a note.

#include "utils/PeerText.h"

#include <gtest/gtest.h>

using namespace Quarn;

// A C1 code is dropped whole, whether as a single byte or in its two-byte UTF-8 form. A cut
// sequence loses only its bytes in the 0x80–0x9F range, so "ab\xe2\x82" keeps \xe2. The printable
// rest of an escape sequence stays as text.
TEST(PeerText, ControlCharactersOtherThanTabCrAndLfAreDropped)
{
    const struct
    {
        const char* name;
        std::string text;
        std::string shown;
    } cases[] = {
        {"plain output", "a.cpp(1): warning C4100: x\r\n\tnext", "a.cpp(1): warning C4100: x\r\n\tnext"},
        {"a window title", "\x1b]0;owned\x07text", "]0;ownedtext"},
        {"clearing the screen", "\x1b[2J\x1b[Hhello", "[2J[Hhello"},
        {"a hyperlink", "\x1b]8;;http://x\x1b\\link\x1b]8;;\x1b\\", "]8;;http://x\\link]8;;\\"},
        {"NUL, BEL, backspace, DEL", std::string("a\0b\x07\x08\x7f", 6) + "c", "abc"},
        {"C1 CSI in UTF-8",
         "x\xc2\x9b"
         "2Jy",
         "x2Jy"},
        {"a single C1 byte",
         "x\x9b"
         "2Jy",
         "x2Jy"},
        {"letters of UTF-8 kept", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
         "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"a no-break space kept",
         "a\xc2\xa0"
         "b",
         "a\xc2\xa0"
         "b"},
        {"another code page's letter kept", "caf\xe9", "caf\xe9"},
        {"a cut UTF-8 sequence: its bytes of the C1 range go", "ab\xe2\x82", "ab\xe2"},
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.name);
        // SCOPED_TRACE tags any failure with the case name.
        EXPECT_EQ(Utils::withoutControlCharacters(test.text), test.shown);
    }
}

// Control bytes, non-ASCII bytes and backslashes become \xNN or \\, so a newline can't start a
// forged log line. For example, 1<<20 'n's at bound 8 give eight n's plus "...[1048576]", the full
// size. A text exactly at the bound is kept whole.
TEST(PeerText, ANameIsLoggedEscapedAndCut)
{
    const struct
    {
        const char* name;
        std::string text;
        std::size_t length;
        std::string logged;
    } cases[] = {
        {"a plain name", "src/a.cpp", 256, "src/a.cpp"},
        {"a forged log line", "a.cpp\n2026-12-14 00:00:00 [Error] x", 256,
         "a.cpp\\x0a2026-12-14 00:00:00 [Error] x"},
        {"an escape sequence and a backslash", "\x1b[2J\\x", 256, "\\x1b[2J\\\\x"},
        {"UTF-8", "caf\xc3\xa9", 256, "caf\\xc3\\xa9"},
        {"a long name", std::string(1 << 20, 'n'), 8, "nnnnnnnn...[1048576]"},
        {"the bound itself", "abcd", 4, "abcd"},
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(Utils::escapedForLog(test.text, test.length), test.logged);
    }
}

TEST(PeerText, ALongTextKeepsItsFirstPartAndSaysHowMuchWasLeftOut)
{
    EXPECT_EQ(Utils::boundedPart("short", 5), "short");
    EXPECT_EQ(Utils::boundedPart("", 0), "");
    // With bound 4, "0123" is kept and a CRLF note follows with 10 − 4 = 6 bytes left out.
    EXPECT_EQ(Utils::boundedPart("0123456789", 4), "0123\r\n[Quarn] 6 more bytes were left out here");
}

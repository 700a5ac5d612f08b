/*
 * Checks that CrLfLines ends every line of a stream in exactly one CR LF however the stream is
 * split. convert is called once per chunk and finish once at the end, and their outputs joined
 * form the whole converted text.
 */
#include "CrLfLines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Quarn::Tools::CrLfLines;

namespace
{
// The whole stream converted, fed in the given chunks.
std::string convertInChunks(const std::vector<std::string>& chunks)
{
    CrLfLines lines;
    std::string converted;
    for (const std::string& chunk : chunks)
        converted += lines.convert(chunk.data(), chunk.size());
    return converted + lines.finish();
}
} // namespace

TEST(CrLfLines, EveryLineEndsInOneCrLfWhereverTheChunksEnd)
{
    struct Case
    {
        const char* what;
        std::vector<std::string> chunks;
        std::string expected;
    };
    // Some rows split a CR from its LF across chunks: the pair still becomes one CR LF, while a CR
    // followed by text in the next chunk stays. A last line without LF ends in a single CR.
    const std::vector<Case> cases = {
        {"nothing", {}, ""},
        {"LF lines", {"a.cpp\nb.cpp(1): error\n"}, "a.cpp\r\nb.cpp(1): error\r\n"},
        {"CR LF lines stay", {"a\r\nb\r\n"}, "a\r\nb\r\n"},
        {"a run of CRs before LF becomes one", {"a\r\r\r\n"}, "a\r\n"},
        {"CRs inside a line stay", {"a\rb\n"}, "a\rb\r\n"},
        {"an empty line", {"\n\n"}, "\r\n\r\n"},
        {"a last line without LF ends in CR", {"a\nb"}, "a\r\nb\r"},
        {"a last line of CRs alone ends in one CR", {"a\n\r\r"}, "a\r\n\r"},
        {"a CR at a chunk's end, LF in the next", {"a\r", "\nb\n"}, "a\r\nb\r\n"},
        {"a CR at a chunk's end, text in the next", {"a\r", "b\n"}, "a\rb\r\n"},
        {"empty chunks change nothing", {"a", "", "\n", ""}, "a\r\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(convertInChunks(c.chunks), c.expected);
    }
}

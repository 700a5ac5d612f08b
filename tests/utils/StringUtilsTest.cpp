/*
 * Checks the Quarn::Utils string helpers against tables of inputs and expected outputs: splitting
 * on a set of separator characters with empty-dropping and trimming flags, splitting once at a
 * possibly multi-character separator, trimming, joining containers, replacing substrings and list
 * items, and adding or removing double quotes. Each table test loops over its rows and streams the
 * input into the failure message so that a failing row can be identified.
 */
#include "utils/StringUtils.h"

#include <gtest/gtest.h>

using namespace Quarn::Utils;
using Tokens = std::vector<std::string>;

// One splitString row: each character of separators splits on its own, as the " \t" row shows, and
// options is a bitwise OR of the SPLIT_ flags.
struct SplitCase
{
    std::string text;
    std::string separators;
    int options;
    Tokens expected;
};

TEST(StringUtils, SplitStringFollowsTheTokenizerRules)
{
    // A separator always yields the token before and after it, so "." with no flags gives two
    // empty tokens. The "a, ,b" rows show trimming runs before the empty check, which is also why
    // "\r\n" is dropped after "a,".
    const SplitCase cases[] = {
        {"", ",", 0, {}},
        {"a,,b", ",", 0, {"a", "", "b"}},
        {"a,", ",", 0, {"a", ""}},
        {"a,,b", ",", SPLIT_IGNORE_EMPTY, {"a", "b"}},
        {"a,", ",", SPLIT_IGNORE_EMPTY, {"a"}},
        {" one ,  two ", ",", SPLIT_IGNORE_EMPTY | SPLIT_TRIM, {"one", "two"}},
        {"a.b", ".", SPLIT_IGNORE_EMPTY | SPLIT_TRIM, {"a", "b"}},
        {".", ".", SPLIT_IGNORE_EMPTY, {}},
        {".", ".", 0, {"", ""}},
        {"a b\tc", " \t", 0, {"a", "b", "c"}},
        {"a, ,b", ",", SPLIT_TRIM, {"a", "", "b"}},
        {"a, ,b", ",", SPLIT_IGNORE_EMPTY | SPLIT_TRIM, {"a", "b"}},
        {"a,\r\n", ",", SPLIT_IGNORE_EMPTY | SPLIT_TRIM, {"a"}},
        {"abc", ",", 0, {"abc"}},
    };
    for (const auto& c : cases)
    {
        Tokens tokens;
        // tokens starts empty on each pass because splitString appends rather than replacing.
        splitString(c.text, c.separators, c.options, tokens);
        EXPECT_EQ(tokens, c.expected) << "'" << c.text << "' options " << c.options;
    }
}

TEST(StringUtils, SplitStringAppendsToTheList)
{
    // The pre-seeded "x" shows that existing entries are kept and new tokens go after them.
    Tokens tokens{"x"};
    splitString("a;b", ";", 0, tokens);
    EXPECT_EQ(tokens, (Tokens{"x", "a", "b"}));
}

TEST(StringUtils, SplitFirstSkipsTheSeparatorLength)
{
    struct Case
    {
        std::string text, separator, head, tail;
        bool result;
    };
    // The result is false when the separator is missing or empty, and also when the head is empty
    // ("=b"), even though the tail is still set. "name: value" with ": " yields "value", so the
    // whole separator length is skipped.
    const Case cases[] = {
        {"a=b=c", "=", "a", "b=c", true},
        {"=b", "=", "", "b", false},
        {"a=", "=", "a", "<unchanged>", true},
        {"name: value", ": ", "name", "value", true},
        {"name:", ": ", "name", "<unchanged>", true},
        {"no separator", "=", "", "<unchanged>", false},
        {"", "=", "", "<unchanged>", false},
        {"a=b", "", "", "<unchanged>", false},
    };
    for (const auto& c : cases)
    {
        std::string head;
        // The marker shows when splitFirst leaves the tail untouched: no separator, or nothing
        // after it.
        std::string tail = "<unchanged>";
        EXPECT_EQ(splitFirst(c.text, c.separator, head, tail), c.result) << c.text;
        EXPECT_EQ(head, c.head) << c.text;
        EXPECT_EQ(tail, c.tail) << c.text;
    }
}

TEST(StringUtils, TrimRemovesAllKindsOfWhiteSpace)
{
    const std::pair<std::string, std::string> cases[] = {
        {"  a b  ", "a b"}, {"\t\r\n\v\fx\r\n", "x"}, {" \t ", ""}, {"", ""}, {"x", "x"}};
    for (const auto& [in, out] : cases)
    {
        std::string text = in;
        trim(text);
        EXPECT_EQ(text, out);
    }
}

TEST(StringUtils, JoinPutsTheSeparatorBetweenItems)
{
    // out starts as "old" yet the empty list gives "", so join overwrites the output instead of
    // appending; a std::set joins in its sorted order.
    std::string out = "old";
    EXPECT_EQ(join(Tokens{}, ";", out), "");
    EXPECT_EQ(join(Tokens{"a"}, ";", out), "a");
    EXPECT_EQ(join(Tokens{"a", "", "c"}, ", ", out), "a, , c");
    EXPECT_EQ(join(std::set<std::string>{"b", "a"}, "|", out), "a|b");
    EXPECT_EQ(join(Tokens{"x", "y"}, "-"), "x-y");
}

TEST(StringUtils, ReplaceAllNeverSearchesInsideAReplacement)
{
    struct Case
    {
        std::string text, search, replacement;
        size_t start;
        std::string expected;
    };
    // "aaa" with "aa" gives "ba" because the search resumes after each replacement, and "b" to
    // "bb" ends rather than looping. Start 2 skips the first dot. An empty search, a start past
    // the end, or a case mismatch leaves the text unchanged.
    const Case cases[] = {
        {"aaa", "aa", "b", 0, "ba"},       {"abc", "b", "bb", 0, "abbc"}, {"a.b.c", ".", "", 0, "abc"},
        {"a.b.c", ".", "::", 2, "a.b::c"}, {"abc", "x", "y", 0, "abc"},   {"abc", "", "y", 0, "abc"},
        {"Abc", "a", "x", 0, "Abc"},       {"abc", "c", "x", 10, "abc"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(replaceAll(c.text, c.search, c.replacement, c.start), c.expected) << c.text;
        std::string inPlace = c.text;
        replaceAllInPlace(inPlace, c.search, c.replacement, c.start);
        EXPECT_EQ(inPlace, c.expected) << c.text;
    }
}

TEST(StringUtils, ReplaceItemsCountsFromTheFirstIndex)
{
    Tokens items{"a", "b", "a", "a"};
    // The return value counts replaced items, and the start index 1 leaves item 0 alone.
    EXPECT_EQ(replaceItems(items, "x", "y", 0), 0u);
    EXPECT_EQ(items, (Tokens{"a", "b", "a", "a"}));
    EXPECT_EQ(replaceItems(items, "a", "z", 1), 2u);
    EXPECT_EQ(items, (Tokens{"a", "b", "z", "z"}));
}

TEST(StringUtils, QuoteAndUnquoteOnlyTouchMissingOrPresentQuotes)
{
    // quote adds only the quotes that are missing, and a lone quote is left as it is.
    const std::pair<std::string, std::string> quoted[] = {
        {"a", "\"a\""}, {"\"a\"", "\"a\""}, {"a\"", "\"a\""}, {"\"a", "\"a\""}, {"\"", "\""}, {"", "\"\""}};
    for (const auto& [in, out] : quoted)
        EXPECT_EQ(quote(in), out) << in;
    // unquote strips at most one quote from each end, so "\"\"a\"\"" keeps its inner pair.
    const std::pair<std::string, std::string> unquoted[] = {
        {"\"a\"", "a"}, {"a", "a"}, {"\"a", "a"}, {"a\"", "a"}, {"\"", ""}, {"", ""}, {"\"\"a\"\"", "\"a\""}};
    for (const auto& [in, out] : unquoted)
        EXPECT_EQ(unquote(in), out) << in;
}

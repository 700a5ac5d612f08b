// The compile-time check of a format against its arguments' types, held against
// what POCO's format really writes for the same format and arguments: a row the
// check lets through is written whole, a row it refuses loses a value.

#include "utils/FormatCheck.h"

#include <Poco/Format.h>
#include <Poco/Types.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

using namespace Quarn::Utils::FormatCheck;

namespace
{
// One line of the table: the check's verdict and POCO's text for the same format and arguments,
// with a title that names the row when it fails.
struct Row
{
    const char* title;
    bool fits;           // the check's verdict
    std::string written; // what POCO writes
};

// The arguments are taken by value, so top-level const and references are dropped from Args before
// Kinds sees them. For example, the const std::string kText reaches the check as std::string. Both
// the verdict and the text are computed here from the same format and arguments.
template <typename... Args> Row row(const char* title, const char* format, Args... args)
{
    return {title, fits(format, Kinds<Args...>{}), Poco::format(format, args...)};
}

const std::string kText = "a";
// A writable array, so it can be cast to char* rather than const char*, giving the char* kind that
// the strerror row needs.
char kBuffer[] = "b";

struct Expected
{
    bool fits;
    const char* written;
};
} // namespace

// Each row must get the check's verdict and POCO's exact text. Where the check refuses, the text
// shows the lost value. For example, "%d" with a std::size_t writes "[ERRFMT]", while "%z" with
// the same value writes "2". A missing argument leaves "a and s", and an extra argument is simply
// dropped.
TEST(FormatCheck, LetsThroughWhatPocoWritesWholeAndRefusesWhatLosesAValue)
{
    const std::vector<std::pair<Row, Expected>> rows = {
        {row("a string", "%s", kText), {true, "a"}},
        {row("a C string for %s, as strerror gives", "could not be made : %s", static_cast<char*>(kBuffer)),
         {false, "could not be made : [ERRFMT]"}},
        {row("a constant C string for %s", "%s", static_cast<const char*>("c")), {false, "[ERRFMT]"}},
        {row("an int", "%d", 1), {true, "1"}},
        {row("a size for %d", "%d", std::size_t{2}), {false, "[ERRFMT]"}},
        {row("a size", "%z", std::size_t{2}), {true, "2"}},
        {row("a size as an unsigned long", "%lu", std::size_t{3}), {true, "3"}},
        {row("an unsigned", "%u", 4u), {true, "4"}},
        {row("an int for %u", "%u", 4), {false, "[ERRFMT]"}},
        {row("a long", "%ld", 5L), {true, "5"}},
        {row("a 64-bit integer", "%Ld", Poco::Int64{6}), {true, "6"}},
        {row("an unsigned 64-bit integer", "%Lu", Poco::UInt64{7}), {true, "7"}},
        {row("a long long for %Ld", "%Ld", 8LL), {false, "[ERRFMT]"}},
        {row("an unsigned short", "%hu", static_cast<unsigned short>(9)), {true, "9"}},
        {row("any integer", "%?d %?d %?u", static_cast<short>(1), 2UL, 'c'), {true, "1 2 99"}},
        {row("a string for any integer", "%?d", kText), {false, ""}},
        {row("a bool", "%b", true), {true, "1"}},
        {row("an int for %b", "%b", 1), {false, "[ERRFMT]"}},
        {row("a char", "%c", 'x'), {true, "x"}},
        {row("a double", "%.1f", 1.5), {true, "1.5"}},
        {row("a float for %f", "%f", 1.5f), {false, "[ERRFMT]"}},
        {row("a float", "%.1hf", 1.5f), {true, "1.5"}},
        {row("flags, widths and precisions", "%5s|%-3d|%03d|%+d", kText, 1, 2, 3),
         {true, "    a|1  |002|+3"}},
        {row("a width taken from an argument", "%*d", 3, 4), {true, "  4"}},
        {row("arguments taken by their place", "%[1]s %[0]d", 1, kText), {true, "a 1"}},
        {row("a placeholder without its argument", "%s and %s", kText), {false, "a and s"}},
        {row("an argument without its placeholder", "%s", kText, kText), {false, "a"}},
        {row("an escaped percent sign", "100%% of %d", 5), {true, "100% of 5"}},
        {row("a letter that is no placeholder", "%y %d", 5), {false, "y 5"}},
        {row("a percent sign at the end", "%s %", kText), {false, "a "}},
    };
    for (const auto& [given, expected] : rows)
    {
        // Names the row in any failure, since every row shares the same two expectations.
        SCOPED_TRACE(given.title);
        EXPECT_EQ(given.fits, expected.fits);
        EXPECT_EQ(given.written, expected.written);
    }
}

// The log macros hold a line without arguments as its text (nothing is
// formatted), and check every other line while compiling.
static_assert(logLineFits("100% done", Kinds<>{}));
// A char* is refused for %s in a log line too, even though the same line with a std::string on the
// next line passes.
static_assert(!logLineFits("could not be made : %s", Kinds<char*>{}));
static_assert(logLineFits("could not be made : %s", Kinds<std::string>{}));
// A std::size_t for %d is refused at compile time; in the table above, POCO writes "[ERRFMT]" for
// it.
static_assert(!logLineFits("%d bytes", Kinds<std::size_t>{}));

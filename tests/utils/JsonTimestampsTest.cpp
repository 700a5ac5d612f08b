/*
 * Checks the helpers that store a time in a JSON object as a bare integer of microseconds since
 * the Unix epoch, and read it back. Writers take a Poco::DateTime or Poco::Timestamp. Readers take
 * an object pointer and a key, and accept an integer or a numeric string. The tests cover exact
 * values, a round trip through JSON text, and the exceptions for a null pointer, a missing key and
 * non-numeric text.
 */
#include "utils/JsonTimestamps.h"

#include <Poco/Exception.h>
#include <Poco/JSON/Parser.h>

#include <gtest/gtest.h>

#include <sstream>

using namespace Quarn::Utils;

namespace
{
// Writes compact JSON with no spaces, which the exact string comparisons below depend on.
std::string toText(const Poco::JSON::Object& object)
{
    std::ostringstream out;
    object.stringify(out);
    return out.str();
}

Poco::JSON::Object::Ptr parse(const std::string& text)
{
    return Poco::JSON::Parser().parse(text).extract<Poco::JSON::Object::Ptr>();
}
} // namespace

TEST(JsonTimestamps, EpochAndOneSecondAreBareIntegers)
{
    Poco::JSON::Object object;
    setJsonDateTime(object, "t", Poco::DateTime(1970, 1, 1, 0, 0, 0));
    EXPECT_EQ(toText(object), "{\"t\":0}");
    setJsonDateTime(object, "t", Poco::DateTime(1970, 1, 1, 0, 0, 1));
    EXPECT_EQ(toText(object), "{\"t\":1000000}");
    // One second before the epoch plus 500 microseconds gives -1000000 + 500 = -999500, so times
    // before 1970 come out negative.
    setJsonDateTime(object, "t", Poco::DateTime(1969, 12, 31, 23, 59, 59, 0, 500));
    EXPECT_EQ(toText(object), "{\"t\":-999500}");
}

TEST(JsonTimestamps, WrittenValuesReadBackUnchanged)
{
    Poco::Timestamp now;
    Poco::JSON::Object::Ptr object = new Poco::JSON::Object;
    setJsonTimestamp(*object, "received", now);
    EXPECT_EQ(getJsonTimestamp(object, "received"), now);

    // After a trip through JSON text, also as a small integer.
    Poco::JSON::Object::Ptr parsed = parse(toText(*object));
    EXPECT_EQ(getJsonTimestamp(parsed, "received"), now);
    // Key c holds the string "42", which the reader takes as 42 microseconds.
    parsed = parse("{\"a\":0,\"b\":1000000,\"c\":\"42\"}");
    EXPECT_EQ(getJsonTimestamp(parsed, "a").epochMicroseconds(), 0);
    EXPECT_EQ(getJsonDateTime(parsed, "b"), Poco::DateTime(1970, 1, 1, 0, 0, 1));
    EXPECT_EQ(getJsonTimestamp(parsed, "c").epochMicroseconds(), 42);

    Poco::DateTime dateTime(2025, 10, 26, 11, 35, 43, 123, 456);
    setJsonDateTime(*object, "received", dateTime);
    EXPECT_EQ(getJsonDateTime(object, "received"), dateTime);
}

TEST(JsonTimestamps, ReadersThrowOnNullObjectMissingKeyOrText)
{
    Poco::JSON::Object::Ptr none;
    EXPECT_THROW(getJsonTimestamp(none, "t"), Poco::NullPointerException);
    EXPECT_THROW(getJsonDateTime(none, "t"), Poco::NullPointerException);
    Poco::JSON::Object::Ptr object = parse("{\"text\":\"soon\"}");
    EXPECT_THROW(getJsonTimestamp(object, "missing"), Poco::InvalidAccessException);
    // Non-numeric text fails with some Poco::Exception, not a narrower type.
    EXPECT_THROW(getJsonTimestamp(object, "text"), Poco::Exception);
}

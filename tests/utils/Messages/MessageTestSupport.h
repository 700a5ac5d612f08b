#pragma once

// Helpers of the message tests: comparing JSON texts as JSON, reading golden
// texts into message classes and checking the failures of reading.

#include "utils/Messages/MsgJson.h"

#include <Poco/Exception.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/ParseHandler.h>
#include <Poco/JSON/Parser.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace Quarn::TestSupport::Messages
{
// Parses a text keeping the order of its keys as written.
inline Poco::Dynamic::Var parseInTextOrder(const std::string& text)
{
    Poco::JSON::ParseHandler::Ptr handler = new Poco::JSON::ParseHandler(true);
    Poco::JSON::Parser parser(handler);
    return parser.parse(text);
}

inline Poco::JSON::Object::Ptr parseObject(const std::string& text)
{
    return Quarn::Utils::Messages::MsgJson::parseObject(text);
}

inline std::string jsonKind(const Poco::Dynamic::Var& value)
{
    if (value.isEmpty())
        return "null";
    if (value.type() == typeid(Poco::JSON::Object::Ptr))
        return "object";
    if (value.type() == typeid(Poco::JSON::Array::Ptr))
        return "array";
    if (value.isBoolean())
        return "bool";
    if (value.isString())
        return "string";
    if (value.isNumeric())
        return "number";
    return value.type().name();
}

// Compares two parsed values: kinds, values, the keys of every object in the
// same (sorted) order, array elements in order. Failures name the path.
inline void expectSameValue(const Poco::Dynamic::Var& expected, const Poco::Dynamic::Var& actual,
                            const std::string& path)
{
    const std::string kind = jsonKind(expected);
    ASSERT_EQ(kind, jsonKind(actual)) << "kind at " << path;
    if (kind == "object")
    {
        Poco::JSON::Object::Ptr e = expected.extract<Poco::JSON::Object::Ptr>();
        Poco::JSON::Object::Ptr a = actual.extract<Poco::JSON::Object::Ptr>();
        std::vector<std::string> expectedNames = e->getNames();
        std::vector<std::string> actualNames = a->getNames();
        EXPECT_TRUE(std::is_sorted(expectedNames.begin(), expectedNames.end()))
            << "golden keys unsorted at " << path;
        EXPECT_TRUE(std::is_sorted(actualNames.begin(), actualNames.end())) << "keys unsorted at " << path;
        ASSERT_EQ(expectedNames, actualNames) << "keys at " << path;
        for (const std::string& name : expectedNames)
            expectSameValue(e->get(name), a->get(name), path + "/" + name);
    }
    else if (kind == "array")
    {
        Poco::JSON::Array::Ptr e = expected.extract<Poco::JSON::Array::Ptr>();
        Poco::JSON::Array::Ptr a = actual.extract<Poco::JSON::Array::Ptr>();
        ASSERT_EQ(e->size(), a->size()) << "array size at " << path;
        for (unsigned int i = 0; i < e->size(); ++i)
            expectSameValue(e->get(i), a->get(i), path + "[" + std::to_string(i) + "]");
    }
    else if (kind == "number")
    {
        if (expected.isInteger() && actual.isInteger())
        {
            if (expected.isSigned() || actual.isSigned())
            {
                EXPECT_EQ(expected.convert<Poco::Int64>(), actual.convert<Poco::Int64>()) << "at " << path;
            }
            else
            {
                EXPECT_EQ(expected.convert<Poco::UInt64>(), actual.convert<Poco::UInt64>()) << "at " << path;
            }
        }
        else
        {
            EXPECT_DOUBLE_EQ(expected.convert<double>(), actual.convert<double>()) << "at " << path;
        }
    }
    else if (kind != "null")
    {
        EXPECT_EQ(expected.convert<std::string>(), actual.convert<std::string>()) << "at " << path;
    }
}

// Compares two JSON texts as JSON.
inline void expectSameJson(const std::string& expected, const std::string& actual)
{
    expectSameValue(parseInTextOrder(expected), parseInTextOrder(actual), "");
}

// Reads a golden text into T through its factory, writes it back and compares
// the two as JSON; writing what was read from the library's own text again
// must give the same bytes. Returns the message read from the golden text.
template <class T> std::unique_ptr<T> expectGoldenRoundTrip(const std::string& golden)
{
    std::unique_ptr<T> message = T::create(parseObject(golden));
    const std::string written = message->toString();
    expectSameJson(golden, written);
    std::unique_ptr<T> again = T::create(parseObject(written));
    EXPECT_EQ(written, again->toString());
    return message;
}

// A message built by a sender writes the golden text, apart from the local host
// name that its constructor took.
template <class T> void expectWritesGolden(const T& built, const std::string& golden)
{
    Poco::JSON::Object::Ptr object = parseObject(golden);
    object->set("sender_host_name", built.getSenderHostName());
    expectSameJson(Quarn::Utils::Messages::MsgJson::stringify(*object), built.toString());
}

// The golden text with one key of the top-level object removed.
inline std::string withoutKey(const std::string& golden, const std::string& key)
{
    Poco::JSON::Object::Ptr object = parseObject(golden);
    object->remove(key);
    return Quarn::Utils::Messages::MsgJson::stringify(*object);
}

// Reads a text into a message; throws what reading throws.
using MessageReader = std::function<void(const std::string& text)>;

// The reader of T through its factory.
template <class T> MessageReader readerOf()
{
    return [](const std::string& text) { T::create(parseObject(text)); };
}

// Reading the text with the reader fails with the exception E (and, when given,
// its message text).
template <class E>
void expectReadFailsWith(const MessageReader& read, const std::string& text,
                         const std::string& messageText = "")
{
    try
    {
        read(text);
        ADD_FAILURE() << "reading succeeded: " << text;
    }
    catch (const E& e)
    {
        if (!messageText.empty())
        {
            EXPECT_EQ(messageText, e.message());
        }
    }
    catch (const Poco::Exception& e)
    {
        ADD_FAILURE() << "other exception " << e.className() << ": " << e.displayText();
    }
}

// Reading the text into T fails with the exception E (and, when given, its
// message text).
template <class T, class E> void expectReadFails(const std::string& text, const std::string& messageText = "")
{
    expectReadFailsWith<E>(readerOf<T>(), text, messageText);
}

inline const std::string EmptyValueText{"Can not convert empty value."};

// The golden text without one key; "<object>/<key>" names a key of the object
// under the top-level key <object>.
inline std::string withoutKeyPath(const std::string& golden, const std::string& path)
{
    const std::string::size_type slash = path.find('/');
    if (slash == std::string::npos)
        return withoutKey(golden, path);
    Poco::JSON::Object::Ptr object = parseObject(golden);
    object->getObject(path.substr(0, slash))->remove(path.substr(slash + 1));
    return Quarn::Utils::Messages::MsgJson::stringify(*object);
}

// One message's row of the table of required keys: its golden text without
// any one of these keys does not read.
struct RequiredKeysRow
{
    const char* message;
    std::string golden;
    MessageReader read;
    // Keys whose absence fails the read with "Can not convert empty value.".
    std::vector<std::string> emptyValueKeys;
    // Keys of the objects and arrays whose absence fails the read with a null pointer.
    std::vector<std::string> nullPointerKeys;
};

// The row of T, read through its factory.
template <class T>
RequiredKeysRow requiredKeysOf(const char* message, const std::string& golden,
                               std::vector<std::string> emptyValueKeys,
                               std::vector<std::string> nullPointerKeys = {})
{
    return {message, golden, readerOf<T>(), std::move(emptyValueKeys), std::move(nullPointerKeys)};
}

inline void PrintTo(const RequiredKeysRow& row, std::ostream* out)
{
    *out << row.message;
}

// The table: each message's test file instantiates its row
// (INSTANTIATE_TEST_SUITE_P(<message>, RequiredKeysTest, ...)); the test is in
// MsgRequiredKeysTest.cpp.
class RequiredKeysTest : public ::testing::TestWithParam<RequiredKeysRow>
{
};
} // namespace Quarn::TestSupport::Messages

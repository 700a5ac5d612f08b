#pragma once

#include <Poco/JSON/Object.h>
#include <Poco/JSON/ParseHandler.h>
#include <Poco/JSON/Parser.h>

#include <sstream>
#include <string>

// JSON text helpers for the record tests: records travel as text between the
// programs, so round trips go through text.
namespace Quarn::TestSupport::RecordJson
{
inline std::string stringify(const Poco::JSON::Object& object)
{
    std::ostringstream text;
    object.stringify(text);
    return text.str();
}

inline Poco::JSON::Object::Ptr parse(const std::string& text)
{
    Poco::JSON::Parser parser(new Poco::JSON::ParseHandler(false));
    return parser.parse(text).extract<Poco::JSON::Object::Ptr>();
}

// The text a record writes with toJSON into a fresh object.
template <typename Record> std::string toText(const Record& record)
{
    Poco::JSON::Object object;
    record.toJSON(object);
    return stringify(object);
}

// The record's JSON form, written to text and parsed back.
template <typename Record> Poco::JSON::Object::Ptr throughText(const Record& record)
{
    return parse(toText(record));
}
} // namespace Quarn::TestSupport::RecordJson

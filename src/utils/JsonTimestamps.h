#pragma once

// Points in time travel in JSON as one 64-bit integer: microseconds since
// 1970-01-01 00:00:00 UTC (negative before it).

#include <Poco/DateTime.h>
#include <Poco/JSON/Object.h>
#include <Poco/Timestamp.h>

#include <string>

namespace Quarn::Utils
{
// Throw Poco::NullPointerException for a null object, and the conversion's
// exception for a missing key (Poco::InvalidAccessException) or a value that is
// not an integer.
Poco::Timestamp getJsonTimestamp(const Poco::JSON::Object::Ptr& object, const std::string& key);
Poco::DateTime getJsonDateTime(const Poco::JSON::Object::Ptr& object, const std::string& key);

// Set or replace the key; resolution below one microsecond is dropped.
void setJsonTimestamp(Poco::JSON::Object& object, const std::string& key, const Poco::Timestamp& timestamp);
void setJsonDateTime(Poco::JSON::Object& object, const std::string& key, const Poco::DateTime& dateTime);
} // namespace Quarn::Utils

/*
 * Reads and writes points in time as JSON integers of microseconds since the epoch; the DateTime
 * forms go through a Timestamp in both directions.
 */
#include "utils/JsonTimestamps.h"

#include <Poco/Exception.h>

namespace Quarn::Utils
{
Poco::Timestamp getJsonTimestamp(const Poco::JSON::Object::Ptr& object, const std::string& key)
{
    if (object.isNull())
        throw Poco::NullPointerException();
    Poco::Int64 microseconds = object->get(key).convert<Poco::Int64>();
    return Poco::Timestamp(microseconds);
}

Poco::DateTime getJsonDateTime(const Poco::JSON::Object::Ptr& object, const std::string& key)
{
    return Poco::DateTime(getJsonTimestamp(object, key));
}

void setJsonTimestamp(Poco::JSON::Object& object, const std::string& key, const Poco::Timestamp& timestamp)
{
    object.set(key, static_cast<Poco::Int64>(timestamp.epochMicroseconds()));
}

void setJsonDateTime(Poco::JSON::Object& object, const std::string& key, const Poco::DateTime& dateTime)
{
    // utcTime counts 100-nanosecond units from the Gregorian epoch of 1582, which fromUtcTime
    // turns back into a Timestamp.
    setJsonTimestamp(object, key, Poco::Timestamp::fromUtcTime(dateTime.utcTime()));
}
} // namespace Quarn::Utils

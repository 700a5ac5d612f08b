#include "utils/Messages/MsgJson.h"

#include "utils/Messages/MsgKeys.h"

#include <Poco/Exception.h>
#include <Poco/JSON/ParseHandler.h>
#include <Poco/JSON/Parser.h>

#include <cmath>
#include <sstream>

namespace Quarn::Utils::Messages::MsgJson
{
Poco::JSON::Object::Ptr parseObject(const std::string& text)
{
    Poco::JSON::ParseHandler::Ptr handler = new Poco::JSON::ParseHandler(false);
    Poco::JSON::Parser parser(handler);
    Poco::Dynamic::Var result = parser.parse(text);
    // extract() throws "Can not extract empty value." and
    // "Can not convert %s to %s." for the two failures.
    return result.extract<Poco::JSON::Object::Ptr>();
}

Poco::JSON::Object::Ptr newObject()
{
    return new Poco::JSON::Object(0);
}

void requireObject(const Poco::JSON::Object::Ptr& object)
{
    if (object.isNull())
        throw Poco::NullPointerException();
}

Poco::JSON::Array::Ptr readArray(const Poco::JSON::Object::Ptr& object, const std::string& key)
{
    Poco::JSON::Array::Ptr array = object->getArray(key);
    if (array.isNull())
        throw Poco::NullPointerException();
    return array;
}

Poco::JSON::Object::Ptr objectAt(const Poco::JSON::Array::Ptr& array, unsigned int index)
{
    return array->get(index).extract<Poco::JSON::Object::Ptr>();
}

Poco::Dynamic::Array keyValueArray(const std::map<std::string, std::string>& map)
{
    return toArray(map,
                   [](const std::pair<const std::string, std::string>& entry)
                   {
                       Poco::JSON::Object::Ptr element = newObject();
                       element->set(MsgKeys::Key, entry.first);
                       element->set(MsgKeys::Value, entry.second);
                       return Poco::Dynamic::Var(element);
                   });
}

void readKeyValueArray(const Poco::JSON::Object::Ptr& object, const std::string& key,
                       std::map<std::string, std::string>& map)
{
    forEachObject(object, key,
                  [&map](const Poco::JSON::Object::Ptr& element)
                  {
                      std::string value = readValue<std::string>(element, MsgKeys::Value);
                      map[readValue<std::string>(element, MsgKeys::Key)] = value;
                  });
}

double finiteNumber(double value)
{
    return std::isfinite(value) ? value : 0.0;
}

std::string stringify(const Poco::JSON::Object& object)
{
    std::ostringstream stream;
    object.stringify(stream, 2, 1);
    return stream.str();
}
} // namespace Quarn::Utils::Messages::MsgJson

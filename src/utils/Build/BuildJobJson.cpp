#include "utils/Build/BuildJobJson.h"

#include <Poco/Exception.h>
#include <Poco/JSON/Array.h>

namespace Quarn::Utils::Build
{
void readStringArray(const Poco::JSON::Object::Ptr& object, const std::string& key,
                     std::vector<std::string>& values)
{
    Poco::JSON::Array::Ptr array = object->getArray(key);
    if (array.isNull())
        throw Poco::NullPointerException(key);
    if (array->size() == 0)
        return;
    values.clear();
    for (std::size_t i = 0; i < array->size(); ++i)
        values.push_back(array->get(static_cast<unsigned>(i)).convert<std::string>());
}

void writeStringArray(Poco::JSON::Object& object, const std::string& key,
                      const std::vector<std::string>& values)
{
    Poco::JSON::Array::Ptr array = new Poco::JSON::Array();
    for (const std::string& value : values)
        array->add(value);
    object.set(key, array);
}
} // namespace Quarn::Utils::Build

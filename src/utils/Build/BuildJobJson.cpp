#include "utils/Build/BuildJobJson.h"

#include "utils/Build/BuildJobConstants.h"

#include <Poco/Exception.h>
#include <Poco/JSON/Array.h>

namespace Quarn::Utils::Build
{
namespace T = BuildJobText;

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

std::string readString(const Poco::JSON::Object::Ptr& object, const std::string& key)
{
    return object->get(key).convert<std::string>();
}

void writeToolsetKeys(Poco::JSON::Object& object, const std::string& visualStudioName,
                      const std::string& visualStudioVersion, const std::string& targetArchitecture,
                      const std::string& vcToolsVersion, const std::string& windowsSdkVersion)
{
    object.set(T::KEY_VISUAL_STUDIO_NAME, visualStudioName);
    object.set(T::KEY_VISUAL_STUDIO_VERSION, visualStudioVersion);
    object.set(T::KEY_TARGET_ARCHITECTURE, targetArchitecture);
    object.set(T::KEY_VC_TOOLS_VERSION, vcToolsVersion);
    object.set(T::KEY_WINDOWS_SDK_VERSION, windowsSdkVersion);
}

void readToolsetKeys(const Poco::JSON::Object::Ptr& object, std::string& visualStudioName,
                     std::string& visualStudioVersion, std::string& targetArchitecture,
                     std::string& vcToolsVersion, std::string& windowsSdkVersion)
{
    visualStudioName = readString(object, T::KEY_VISUAL_STUDIO_NAME);
    visualStudioVersion = readString(object, T::KEY_VISUAL_STUDIO_VERSION);
    targetArchitecture = readString(object, T::KEY_TARGET_ARCHITECTURE);
    vcToolsVersion = readString(object, T::KEY_VC_TOOLS_VERSION);
    windowsSdkVersion = readString(object, T::KEY_WINDOWS_SDK_VERSION);
}
} // namespace Quarn::Utils::Build

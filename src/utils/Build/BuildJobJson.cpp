/*
 * Reads and writes the JSON pieces that build jobs and their items share: string arrays, single
 * texts and the five toolset texts. readToolsetKeys and writeToolsetKeys use the same five keys,
 * so a toolset written by one reads back through the other.
 */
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
    // getArray gives a null pointer both for a missing key and for a value that is not an array,
    // so both cases throw here.
    if (array.isNull())
        throw Poco::NullPointerException(key);
    // Returns before the clear, so a vector holding {"x"} read against [] still holds {"x"}.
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

void writeToolsetKeys(Poco::JSON::Object& object, const Toolset& toolset)
{
    object.set(T::KEY_VISUAL_STUDIO_NAME, toolset.visualStudioName);
    object.set(T::KEY_VISUAL_STUDIO_VERSION, toolset.visualStudioVersion);
    object.set(T::KEY_TARGET_ARCHITECTURE, toolset.targetArchitecture);
    object.set(T::KEY_VC_TOOLS_VERSION, toolset.vcToolsVersion);
    object.set(T::KEY_WINDOWS_SDK_VERSION, toolset.windowsSDKVersion);
}

void readToolsetKeys(const Poco::JSON::Object::Ptr& object, Toolset& toolset)
{
    toolset.visualStudioName = readString(object, T::KEY_VISUAL_STUDIO_NAME);
    toolset.visualStudioVersion = readString(object, T::KEY_VISUAL_STUDIO_VERSION);
    toolset.targetArchitecture = readString(object, T::KEY_TARGET_ARCHITECTURE);
    toolset.vcToolsVersion = readString(object, T::KEY_VC_TOOLS_VERSION);
    toolset.windowsSDKVersion = readString(object, T::KEY_WINDOWS_SDK_VERSION);
}
} // namespace Quarn::Utils::Build

/*
 * Carries a request for a compiler environment. The request holds a Visual Studio name and
 * version, a target architecture, a VC tools version and a Windows SDK version, each a flat string
 * key beside the envelope. Every constructor sets the message name. create builds a default
 * instance and fills all fields, the envelope included, through fromJSON.
 */
#include "utils/Messages/MsgBuildEnvironmentGet.h"

#include "utils/Messages/MsgJson.h"
#include "utils/Messages/MsgKeys.h"
#include "utils/Messages/MsgNames.h"

namespace Quarn::Utils::Messages
{
// The name is set even for an instance built to be read, though fromJSON then replaces it with the
// text's value.
MsgBuildEnvironmentGet::MsgBuildEnvironmentGet() : MsgBase(MsgNames::BuildEnvironmentGet) {}

MsgBuildEnvironmentGet::MsgBuildEnvironmentGet(const std::string& visualStudioName,
                                               const std::string& visualStudioVersion,
                                               const std::string& targetArchitecture,
                                               const std::string& vcToolsVersion,
                                               const std::string& windowsSdkVersion)
    : MsgBase(MsgNames::BuildEnvironmentGet), visual_studio_name(visualStudioName),
      visual_studio_version(visualStudioVersion), target_architecture(targetArchitecture),
      vc_tools_version(vcToolsVersion), windows_sdk_version(windowsSdkVersion)
{
}

// The toolset fields are passed in the order of the five-string constructor; since all five are
// strings, a swapped pair would still compile.
MsgBuildEnvironmentGet::MsgBuildEnvironmentGet(const Build::Toolset& toolset)
    : MsgBuildEnvironmentGet(toolset.visualStudioName, toolset.visualStudioVersion,
                             toolset.targetArchitecture, toolset.vcToolsVersion, toolset.windowsSDKVersion)
{
}

MsgBuildEnvironmentGet::~MsgBuildEnvironmentGet() = default;

const std::string& MsgBuildEnvironmentGet::messageName()
{
    return MsgNames::BuildEnvironmentGet;
}

std::unique_ptr<MsgBuildEnvironmentGet> MsgBuildEnvironmentGet::create(const Poco::JSON::Object::Ptr& object)
{
    // When a key fails to read, the new instance is destroyed and the exception reaches the
    // caller.
    return createMessage<MsgBuildEnvironmentGet>(object);
}

void MsgBuildEnvironmentGet::toJSON(Poco::JSON::Object& object) const
{
    // The envelope keys come first; the written order of the keys does not matter, because the
    // text lists them sorted.
    MsgBase::toJSON(object);
    object.set(MsgKeys::VisualStudioName, visual_studio_name);
    object.set(MsgKeys::VisualStudioVersion, visual_studio_version);
    object.set(MsgKeys::TargetArchitecture, target_architecture);
    object.set(MsgKeys::VcToolsVersion, vc_tools_version);
    object.set(MsgKeys::WindowsSdkVersion, windows_sdk_version);
}

void MsgBuildEnvironmentGet::fromJSON(const Poco::JSON::Object::Ptr& object)
{
    // The keys are read one by one, so when a later key fails, the fields read before it already
    // hold their new values.
    MsgBase::fromJSON(object);
    visual_studio_name = MsgJson::readValue<std::string>(object, MsgKeys::VisualStudioName);
    visual_studio_version = MsgJson::readValue<std::string>(object, MsgKeys::VisualStudioVersion);
    target_architecture = MsgJson::readValue<std::string>(object, MsgKeys::TargetArchitecture);
    vc_tools_version = MsgJson::readValue<std::string>(object, MsgKeys::VcToolsVersion);
    windows_sdk_version = MsgJson::readValue<std::string>(object, MsgKeys::WindowsSdkVersion);
}

// The getters return copies, so callers cannot change the message through them.
std::string MsgBuildEnvironmentGet::getVisualStudioName() const
{
    return visual_studio_name;
}

std::string MsgBuildEnvironmentGet::getVisualStudioVersion() const
{
    return visual_studio_version;
}

std::string MsgBuildEnvironmentGet::getTargetArchitecture() const
{
    return target_architecture;
}

std::string MsgBuildEnvironmentGet::getVcToolsVersion() const
{
    return vc_tools_version;
}

std::string MsgBuildEnvironmentGet::getWindowsSdkVersion() const
{
    return windows_sdk_version;
}
} // namespace Quarn::Utils::Messages

/*
 * An agent's answer carrying a Visual Studio name and version, a target architecture, a temporary
 * work path and a map of compiler variables. The answer sits on top of the status envelope. toJSON
 * writes the envelope and the "response" object first, then the flat fields, and then the
 * variables as an array of key-value elements. fromJSON mirrors this and clears the map first.
 * Every constructor sets status 0 and an empty description.
 */
#include "utils/Messages/MsgBuildEnvironmentResponse.h"

#include "utils/Messages/MsgJson.h"
#include "utils/Messages/MsgKeys.h"
#include "utils/Messages/MsgNames.h"

namespace Quarn::Utils::Messages
{
// Status 0 with an empty description marks success, so a default answer counts as a found
// environment.
MsgBuildEnvironmentResponse::MsgBuildEnvironmentResponse()
    : MsgBaseResponse(MsgNames::BuildEnvironmentResponse, 0, std::string())
{
}

// Delegates with an empty variable map.
MsgBuildEnvironmentResponse::MsgBuildEnvironmentResponse(const std::string& visualStudioName,
                                                         const std::string& visualStudioVersion,
                                                         const std::string& targetArchitecture,
                                                         const std::string& temporaryWorkPath)
    : MsgBuildEnvironmentResponse(visualStudioName, visualStudioVersion, targetArchitecture, VarMap(),
                                  temporaryWorkPath)
{
}

MsgBuildEnvironmentResponse::MsgBuildEnvironmentResponse(const std::string& visualStudioName,
                                                         const std::string& visualStudioVersion,
                                                         const std::string& targetArchitecture,
                                                         const VarMap& buildVcVarEnvs,
                                                         const std::string& temporaryWorkPath)
    : MsgBaseResponse(MsgNames::BuildEnvironmentResponse, 0, std::string()),
      visual_studio_name(visualStudioName), visual_studio_version(visualStudioVersion),
      target_architecture(targetArchitecture), build_vc_var_envs(buildVcVarEnvs),
      temporary_work_path(temporaryWorkPath)
{
}

MsgBuildEnvironmentResponse::~MsgBuildEnvironmentResponse() = default;

const std::string& MsgBuildEnvironmentResponse::messageName()
{
    return MsgNames::BuildEnvironmentResponse;
}

std::unique_ptr<MsgBuildEnvironmentResponse>
MsgBuildEnvironmentResponse::create(const Poco::JSON::Object::Ptr& object)
{
    return createMessage<MsgBuildEnvironmentResponse>(object);
}

void MsgBuildEnvironmentResponse::toJSON(Poco::JSON::Object& object) const
{
    // The base writes both the envelope and the "response" object.
    MsgBaseResponse::toJSON(object);
    object.set(MsgKeys::VisualStudioName, visual_studio_name);
    object.set(MsgKeys::VisualStudioVersion, visual_studio_version);
    object.set(MsgKeys::TargetArchitecture, target_architecture);
    object.set(MsgKeys::TemporaryWorkPath, temporary_work_path);
    // The map is written as an array of key-value elements, which readKeyValueArray reads back.
    object.set(MsgKeys::BuildVcVarEnvs, MsgJson::keyValueArray(build_vc_var_envs));
}

void MsgBuildEnvironmentResponse::fromJSON(const Poco::JSON::Object::Ptr& object)
{
    // The map is cleared first; otherwise variables from an earlier read would survive next to the
    // new ones.
    build_vc_var_envs.clear();
    // The base reads "response" only when it is present, so status and description may keep their
    // earlier values.
    MsgBaseResponse::fromJSON(object);
    visual_studio_name = MsgJson::readValue<std::string>(object, MsgKeys::VisualStudioName);
    visual_studio_version = MsgJson::readValue<std::string>(object, MsgKeys::VisualStudioVersion);
    target_architecture = MsgJson::readValue<std::string>(object, MsgKeys::TargetArchitecture);
    temporary_work_path = MsgJson::readValue<std::string>(object, MsgKeys::TemporaryWorkPath);
    MsgJson::readKeyValueArray(object, MsgKeys::BuildVcVarEnvs, build_vc_var_envs);
}

// Returns a mutable reference: edits made through it change what the next toJSON writes.
MsgBuildEnvironmentResponse::VarMap& MsgBuildEnvironmentResponse::getBuildVcVarEnvs()
{
    return build_vc_var_envs;
}

// Replaces the whole map rather than merging into it.
void MsgBuildEnvironmentResponse::setBuildVcVarEnvs(const VarMap& buildVcVarEnvs)
{
    build_vc_var_envs = buildVcVarEnvs;
}

std::string MsgBuildEnvironmentResponse::getVisualStudioName() const
{
    return visual_studio_name;
}

std::string MsgBuildEnvironmentResponse::getVisualStudioVersion() const
{
    return visual_studio_version;
}

std::string MsgBuildEnvironmentResponse::getTargetArchitecture() const
{
    return target_architecture;
}

std::string MsgBuildEnvironmentResponse::getTemporaryWorkPath() const
{
    return temporary_work_path;
}
} // namespace Quarn::Utils::Messages

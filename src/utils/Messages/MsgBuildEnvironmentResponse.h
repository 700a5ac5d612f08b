#pragma once

#include "utils/Messages/MsgBaseResponse.h"

#include <map>

namespace Quarn::Utils::Messages
{
// An agent's answer to "BuildEnvironmentGet": the compiler variables of the
// requested toolset and target, and the agent's temporary work directory.
class MsgBuildEnvironmentResponse : public MsgBaseResponse
{
public:
    // Variable name to value, in byte-wise order.
    using VarMap = std::map<std::string, std::string>;

    static constexpr Poco::UInt32 StatusNotFound = 1;
    // Formatted with the requested Visual Studio version, target architecture,
    // VC tools version and Windows SDK version.
    static inline const std::string NotFoundDescriptionFormat{
        "No Build Environment VCVars found for '%s', Target Arch '%s', VC Tools Version '%s', Windows SDK "
        "Version '%s'"};

    MsgBuildEnvironmentResponse();
    MsgBuildEnvironmentResponse(const std::string& visualStudioName, const std::string& visualStudioVersion,
                                const std::string& targetArchitecture, const std::string& temporaryWorkPath);
    MsgBuildEnvironmentResponse(const std::string& visualStudioName, const std::string& visualStudioVersion,
                                const std::string& targetArchitecture, const VarMap& buildVcVarEnvs,
                                const std::string& temporaryWorkPath);
    ~MsgBuildEnvironmentResponse() override;

    static const std::string& messageName();
    static std::unique_ptr<MsgBuildEnvironmentResponse> create(const Poco::JSON::Object::Ptr& object);

    void toJSON(Poco::JSON::Object& object) const override;
    // Clears the variables first; a later element with the same "key" replaces
    // an earlier one.
    void fromJSON(const Poco::JSON::Object::Ptr& object) override;

    virtual VarMap& getBuildVcVarEnvs();
    virtual void setBuildVcVarEnvs(const VarMap& buildVcVarEnvs);
    virtual std::string getVisualStudioName() const;
    virtual std::string getVisualStudioVersion() const;
    virtual std::string getTargetArchitecture() const;
    virtual std::string getTemporaryWorkPath() const;

private:
    std::string visual_studio_name;
    std::string visual_studio_version;
    std::string target_architecture;
    VarMap build_vc_var_envs;
    std::string temporary_work_path;
};
} // namespace Quarn::Utils::Messages

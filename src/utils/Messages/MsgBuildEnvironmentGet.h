/*
 * Declares the request for one toolset's build environment, whose five string fields travel as
 * flat keys beside the envelope.
 */
#pragma once

#include "utils/Build/Toolset.h"
#include "utils/Messages/MsgBase.h"

namespace Quarn::Utils::Messages
{
// The compiler hook asks its agent for the compiler environment of one toolset
// and target.
class MsgBuildEnvironmentGet : public MsgBase
{
public:
    // Empty strings.
    MsgBuildEnvironmentGet();
    // All five parameters are strings, so the compiler cannot catch arguments passed in the wrong
    // order.
    MsgBuildEnvironmentGet(const std::string& visualStudioName, const std::string& visualStudioVersion,
                           const std::string& targetArchitecture, const std::string& vcToolsVersion,
                           const std::string& windowsSdkVersion);
    // Takes its five values from the toolset's fields.
    explicit MsgBuildEnvironmentGet(const Build::Toolset& toolset);
    ~MsgBuildEnvironmentGet() override;

    // The same name that every constructor sets and that receivers match against.
    static const std::string& messageName();
    // Builds a default instance and reads every key, the envelope included, from the object.
    static std::unique_ptr<MsgBuildEnvironmentGet> create(const Poco::JSON::Object::Ptr& object);

    void toJSON(Poco::JSON::Object& object) const override;
    // All five keys are required.
    void fromJSON(const Poco::JSON::Object::Ptr& object) override;

    virtual std::string getVisualStudioName() const;
    virtual std::string getVisualStudioVersion() const;
    virtual std::string getTargetArchitecture() const;
    virtual std::string getVcToolsVersion() const;
    virtual std::string getWindowsSdkVersion() const;

private:
    // Each field starts empty and is written and read under its own MsgKeys key.
    std::string visual_studio_name;
    std::string visual_studio_version;
    std::string target_architecture;
    std::string vc_tools_version;
    std::string windows_sdk_version;
};
} // namespace Quarn::Utils::Messages

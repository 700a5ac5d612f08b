#pragma once

#include "utils/Messages/MsgBase.h"

namespace Quarn::Utils::Messages
{
// Asks for the result of one item of a submitted job; answered by
// "BuildJobResult" once the item has been compiled.
class MsgBuildJobWaitForResult : public MsgBase
{
public:
    // Empty uuids.
    MsgBuildJobWaitForResult();
    MsgBuildJobWaitForResult(const std::string& buildJobUuid, const std::string& buildJobItemUuid);
    ~MsgBuildJobWaitForResult() override;

    static const std::string& messageName();
    static std::unique_ptr<MsgBuildJobWaitForResult> create(const Poco::JSON::Object::Ptr& object);

    void toJSON(Poco::JSON::Object& object) const override;
    // Both keys are required.
    void fromJSON(const Poco::JSON::Object::Ptr& object) override;

    virtual std::string getBuildJobUuid() const;
    virtual std::string getBuildJobItemUuid() const;

private:
    std::string build_job_uuid;
    std::string build_job_item_uuid;
};
} // namespace Quarn::Utils::Messages

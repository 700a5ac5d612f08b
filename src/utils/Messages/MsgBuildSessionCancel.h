#pragma once

#include "utils/Messages/MsgBase.h"

namespace Quarn::Utils::Messages
{
// The compiler hook cancels every job of its build session.
class MsgBuildSessionCancel : public MsgBase
{
public:
    // An empty session uuid.
    MsgBuildSessionCancel();
    explicit MsgBuildSessionCancel(const std::string& buildSessionUuid);
    ~MsgBuildSessionCancel() override;

    static const std::string& messageName();
    static std::unique_ptr<MsgBuildSessionCancel> create(const Poco::JSON::Object::Ptr& object);

    void toJSON(Poco::JSON::Object& object) const override;
    // "build_session_uuid" is required.
    void fromJSON(const Poco::JSON::Object::Ptr& object) override;

    virtual std::string getBuildSessionUuid() const;

private:
    std::string build_session_uuid;
};
} // namespace Quarn::Utils::Messages

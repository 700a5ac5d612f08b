/*
 * Carries a single build session uuid under the envelope. toJSON and fromJSON map only that one
 * key, and fromJSON reads it after MsgBase::fromJSON has read the envelope. With no setter, only
 * the constructor or fromJSON sets the uuid.
 */
#include "utils/Messages/MsgBuildSessionCancel.h"

#include "utils/Messages/MsgJson.h"
#include "utils/Messages/MsgKeys.h"
#include "utils/Messages/MsgNames.h"

namespace Quarn::Utils::Messages
{
MsgBuildSessionCancel::MsgBuildSessionCancel() : MsgBase(MsgNames::BuildSessionCancel) {}

// Declared explicit, so a bare string cannot become a cancel message through implicit conversion.
MsgBuildSessionCancel::MsgBuildSessionCancel(const std::string& buildSessionUuid)
    : MsgBase(MsgNames::BuildSessionCancel), build_session_uuid(buildSessionUuid)
{
}

MsgBuildSessionCancel::~MsgBuildSessionCancel() = default;

const std::string& MsgBuildSessionCancel::messageName()
{
    return MsgNames::BuildSessionCancel;
}

std::unique_ptr<MsgBuildSessionCancel> MsgBuildSessionCancel::create(const Poco::JSON::Object::Ptr& object)
{
    return createMessage<MsgBuildSessionCancel>(object);
}

void MsgBuildSessionCancel::toJSON(Poco::JSON::Object& object) const
{
    MsgBase::toJSON(object);
    object.set(MsgKeys::BuildSessionUuid, build_session_uuid);
}

void MsgBuildSessionCancel::fromJSON(const Poco::JSON::Object::Ptr& object)
{
    MsgBase::fromJSON(object);
    build_session_uuid = MsgJson::readValue<std::string>(object, MsgKeys::BuildSessionUuid);
}

std::string MsgBuildSessionCancel::getBuildSessionUuid() const
{
    return build_session_uuid;
}
} // namespace Quarn::Utils::Messages

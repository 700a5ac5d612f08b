/*
 * Builds and serializes the acknowledgement for a build job result, which holds the result's uuid,
 * its source file name and a status. The constructor that takes a result copies the result's own
 * uuid, not its build_job_item_uuid, so an ack refers to the result by that uuid. toJSON writes
 * all three fields after the envelope. fromJSON reads back only uuid and status, so
 * source_file_name keeps the value it had before the call, which is empty for a default-built
 * object.
 */
#include "utils/Messages/MsgBuildJobResultAck.h"

#include "utils/Messages/MsgBuildJobResult.h"
#include "utils/Messages/MsgJson.h"
#include "utils/Messages/MsgKeys.h"
#include "utils/Messages/MsgNames.h"

namespace Quarn::Utils::Messages
{
MsgBuildJobResultAck::MsgBuildJobResultAck() : MsgBase(MsgNames::BuildJobResultAck) {}

MsgBuildJobResultAck::MsgBuildJobResultAck(const std::string& uuidValue, const std::string& sourceFileName,
                                           Poco::Int32 statusValue)
    : MsgBase(MsgNames::BuildJobResultAck), uuid(uuidValue), source_file_name(sourceFileName),
      status(statusValue)
{
}

// Status is always 0 here; a non-zero status has to come from the three-argument constructor or
// from setStatus.
MsgBuildJobResultAck::MsgBuildJobResultAck(const MsgBuildJobResult& result)
    : MsgBuildJobResultAck(result.getUuid(), result.getSourceFileName(), 0)
{
}

MsgBuildJobResultAck::~MsgBuildJobResultAck() = default;

const std::string& MsgBuildJobResultAck::messageName()
{
    return MsgNames::BuildJobResultAck;
}

std::unique_ptr<MsgBuildJobResultAck> MsgBuildJobResultAck::create(const Poco::JSON::Object::Ptr& object)
{
    return createMessage<MsgBuildJobResultAck>(object);
}

void MsgBuildJobResultAck::toJSON(Poco::JSON::Object& object) const
{
    MsgBase::toJSON(object);
    object.set(MsgKeys::Uuid, uuid);
    object.set(MsgKeys::SourceFileName, source_file_name);
    object.set(MsgKeys::Status, status);
}

void MsgBuildJobResultAck::fromJSON(const Poco::JSON::Object::Ptr& object)
{
    MsgBase::fromJSON(object);
    uuid = MsgJson::readValue<std::string>(object, MsgKeys::Uuid);
    status = MsgJson::readValue<Poco::Int32>(object, MsgKeys::Status);
}

std::string MsgBuildJobResultAck::getUuid() const
{
    return uuid;
}

void MsgBuildJobResultAck::setUuid(const std::string& value)
{
    uuid = value;
}

std::string MsgBuildJobResultAck::getSourceFileName() const
{
    return source_file_name;
}

void MsgBuildJobResultAck::setSourceFileName(const std::string& sourceFileName)
{
    source_file_name = sourceFileName;
}

Poco::Int32 MsgBuildJobResultAck::getStatus() const
{
    return status;
}

void MsgBuildJobResultAck::setStatus(Poco::Int32 value)
{
    status = value;
}
} // namespace Quarn::Utils::Messages

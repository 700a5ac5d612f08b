/*
 * Carries the state of one job item and the two hashes that key its result in the cache. These are
 * five flat keys beside the envelope: two UUIDs, a signed build status and the two hashes. create
 * builds a default instance and fills it through fromJSON. Setters exist only for the status and
 * the hashes; the UUIDs are set by the constructor or by fromJSON.
 */
#include "utils/Messages/MsgBuildJobProgress.h"

#include "utils/Messages/MsgJson.h"
#include "utils/Messages/MsgKeys.h"
#include "utils/Messages/MsgNames.h"

namespace Quarn::Utils::Messages
{
MsgBuildJobProgress::MsgBuildJobProgress() : MsgBase(MsgNames::BuildJobProgress) {}

// The hashes may be passed empty, as for an item that is still running.
MsgBuildJobProgress::MsgBuildJobProgress(const std::string& buildJobUuid, const std::string& buildJobItemUuid,
                                         Poco::Int32 buildStatus, const std::string& clExeArgsHash,
                                         const std::string& preProcFileHash)
    : MsgBase(MsgNames::BuildJobProgress), build_job_uuid(buildJobUuid),
      build_job_item_uuid(buildJobItemUuid), build_status(buildStatus), cl_exe_args_hash(clExeArgsHash),
      pre_proc_file_hash(preProcFileHash)
{
}

MsgBuildJobProgress::~MsgBuildJobProgress() = default;

const std::string& MsgBuildJobProgress::messageName()
{
    return MsgNames::BuildJobProgress;
}

std::unique_ptr<MsgBuildJobProgress> MsgBuildJobProgress::create(const Poco::JSON::Object::Ptr& object)
{
    return createMessage<MsgBuildJobProgress>(object);
}

void MsgBuildJobProgress::toJSON(Poco::JSON::Object& object) const
{
    MsgBase::toJSON(object);
    object.set(MsgKeys::BuildJobUuid, build_job_uuid);
    object.set(MsgKeys::BuildJobItemUuid, build_job_item_uuid);
    // The build status is a signed 32-bit number, unlike the unsigned status of answers.
    object.set(MsgKeys::BuildStatus, build_status);
    object.set(MsgKeys::ClExeArgsHash, cl_exe_args_hash);
    object.set(MsgKeys::PreProcFileHash, pre_proc_file_hash);
}

void MsgBuildJobProgress::fromJSON(const Poco::JSON::Object::Ptr& object)
{
    MsgBase::fromJSON(object);
    build_job_uuid = MsgJson::readValue<std::string>(object, MsgKeys::BuildJobUuid);
    build_job_item_uuid = MsgJson::readValue<std::string>(object, MsgKeys::BuildJobItemUuid);
    // The status is read as a signed 32-bit value to match how it is written.
    build_status = MsgJson::readValue<Poco::Int32>(object, MsgKeys::BuildStatus);
    cl_exe_args_hash = MsgJson::readValue<std::string>(object, MsgKeys::ClExeArgsHash);
    pre_proc_file_hash = MsgJson::readValue<std::string>(object, MsgKeys::PreProcFileHash);
}

std::string MsgBuildJobProgress::getBuildJobUuid() const
{
    return build_job_uuid;
}

std::string MsgBuildJobProgress::getBuildJobItemUuid() const
{
    return build_job_item_uuid;
}

Poco::Int32 MsgBuildJobProgress::getBuildStatus() const
{
    return build_status;
}

// Changes only the status; the hashes keep their values.
void MsgBuildJobProgress::setBuildStatus(Poco::Int32 buildStatus)
{
    build_status = buildStatus;
}

std::string MsgBuildJobProgress::getClExeArgsHash() const
{
    return cl_exe_args_hash;
}

void MsgBuildJobProgress::setClExeArgsHash(const std::string& clExeArgsHash)
{
    cl_exe_args_hash = clExeArgsHash;
}

std::string MsgBuildJobProgress::getPreProcFileHash() const
{
    return pre_proc_file_hash;
}

void MsgBuildJobProgress::setPreProcFileHash(const std::string& preProcFileHash)
{
    pre_proc_file_hash = preProcFileHash;
}
} // namespace Quarn::Utils::Messages

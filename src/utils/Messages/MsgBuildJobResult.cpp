/*
 * Carries the outcome of compiling one job item as a JSON message and maps each field to and from
 * a Poco JSON object under keys from MsgKeys. The constructors fill the core fields. The output
 * file digest and the two flags start empty or false, and only their setters or fromJSON change
 * them. toJSON and fromJSON each handle the MsgBase envelope first and then the same keys in the
 * same order. toJSON writes the three optional keys only when they hold a non-default value, and
 * fromJSON falls back to that default when a key is absent.
 */
#include "utils/Messages/MsgBuildJobResult.h"

#include "utils/JsonNumbers.h"
#include "utils/Messages/MsgJson.h"
#include "utils/Messages/MsgKeys.h"
#include "utils/Messages/MsgNames.h"

namespace Quarn::Utils::Messages
{
MsgBuildJobResult::MsgBuildJobResult() : MsgBase(MsgNames::BuildJobResult) {}

// The initializer list follows the members' declaration order, so the two hashes appear in the
// opposite order to their parameters; each hash still lands in its own member.
MsgBuildJobResult::MsgBuildJobResult(const std::string& uuidValue, const std::string& buildJobItemUuid,
                                     const std::string& sourceFileName, Poco::Int32 exitStatus,
                                     const std::string& outputValue, double durationValue, bool cacheHit,
                                     const AgentIdentifier& agentIdentifier,
                                     const std::string& preProcFileHash, const std::string& buildEnvHash,
                                     Poco::UInt64 outputFileSize)
    : MsgBase(MsgNames::BuildJobResult), uuid(uuidValue), build_job_item_uuid(buildJobItemUuid),
      source_file_name(sourceFileName), exit_status(exitStatus), output(outputValue), duration(durationValue),
      cache_hit(cacheHit), agent_identifier(agentIdentifier), output_file_size(outputFileSize),
      build_env_hash(buildEnvHash), pre_proc_file_hash(preProcFileHash)
{
}

// Delegates with both hashes empty. toJSON writes both hash keys unconditionally, so such a result
// still sends them as empty strings.
MsgBuildJobResult::MsgBuildJobResult(const std::string& uuidValue, const std::string& buildJobItemUuid,
                                     const std::string& sourceFileName, Poco::Int32 exitStatus,
                                     const std::string& outputValue, double durationValue, bool cacheHit,
                                     const AgentIdentifier& agentIdentifier, Poco::UInt64 outputFileSize)
    : MsgBuildJobResult(uuidValue, buildJobItemUuid, sourceFileName, exitStatus, outputValue, durationValue,
                        cacheHit, agentIdentifier, std::string(), std::string(), outputFileSize)
{
}

MsgBuildJobResult::~MsgBuildJobResult() = default;

// Static, so an incoming name can be matched to this type without an instance; it returns the same
// name the constructors pass to MsgBase.
const std::string& MsgBuildJobResult::messageName()
{
    return MsgNames::BuildJobResult;
}

// Builds an instance from a parsed JSON object through the shared createMessage helper.
std::unique_ptr<MsgBuildJobResult> MsgBuildJobResult::create(const Poco::JSON::Object::Ptr& object)
{
    return createMessage<MsgBuildJobResult>(object);
}

// Every core field is written even when it is empty or zero, so a reader always finds those keys.
// Duration passes through finiteJsonNumber instead of going to object.set directly. A result whose
// digest is empty and whose flags are false produces no extra keys.
void MsgBuildJobResult::toJSON(Poco::JSON::Object& object) const
{
    MsgBase::toJSON(object);
    object.set(MsgKeys::Uuid, uuid);
    object.set(MsgKeys::BuildJobItemUuid, build_job_item_uuid);
    object.set(MsgKeys::SourceFileName, source_file_name);
    object.set(MsgKeys::ExitStatus, exit_status);
    object.set(MsgKeys::Output, output);
    object.set(MsgKeys::Duration, finiteJsonNumber(duration));
    object.set(MsgKeys::CacheHit, cache_hit);
    // Written through MsgJson::setRecord, the counterpart of the readOptionalRecord call in
    // fromJSON.
    MsgJson::setRecord(object, MsgKeys::AgentIdentifier, agent_identifier);
    object.set(MsgKeys::BuildEnvHash, build_env_hash);
    object.set(MsgKeys::PreProcFileHash, pre_proc_file_hash);
    object.set(MsgKeys::OutputFileSize, output_file_size);
    if (!output_file_digest.empty())
        object.set(MsgKeys::OutputFileDigest, output_file_digest);
    if (agent_stopping)
        object.set(MsgKeys::AgentStopping, true);
    if (failure_confirmed)
        object.set(MsgKeys::FailureConfirmed, true);
}

// Reads the keys in the order toJSON writes them. When the identifier key is absent,
// agent_identifier keeps its previous value, so a reused object carries over the identifier from
// an earlier message.
void MsgBuildJobResult::fromJSON(const Poco::JSON::Object::Ptr& object)
{
    MsgBase::fromJSON(object);
    uuid = MsgJson::readValue<std::string>(object, MsgKeys::Uuid);
    build_job_item_uuid = MsgJson::readValue<std::string>(object, MsgKeys::BuildJobItemUuid);
    source_file_name = MsgJson::readValue<std::string>(object, MsgKeys::SourceFileName);
    exit_status = MsgJson::readValue<Poco::Int32>(object, MsgKeys::ExitStatus);
    output = MsgJson::readValue<std::string>(object, MsgKeys::Output);
    duration = MsgJson::readValue<double>(object, MsgKeys::Duration);
    cache_hit = MsgJson::readValue<bool>(object, MsgKeys::CacheHit);
    MsgJson::readOptionalRecord(object, MsgKeys::AgentIdentifier, agent_identifier);
    build_env_hash = MsgJson::readValue<std::string>(object, MsgKeys::BuildEnvHash);
    pre_proc_file_hash = MsgJson::readValue<std::string>(object, MsgKeys::PreProcFileHash);
    output_file_size = MsgJson::readValue<Poco::UInt64>(object, MsgKeys::OutputFileSize);
    // The has() check keeps readValue from running when the key is absent, so a message from an
    // agent that never writes the digest leaves it empty.
    output_file_digest = object->has(MsgKeys::OutputFileDigest)
                             ? MsgJson::readValue<std::string>(object, MsgKeys::OutputFileDigest)
                             : std::string();
    // The && short-circuits, so readValue runs only when the key is present, and an absent key
    // gives false. A key that is present and holds false also gives false, the same as a message
    // that never wrote it.
    agent_stopping =
        object->has(MsgKeys::AgentStopping) && MsgJson::readValue<bool>(object, MsgKeys::AgentStopping);
    failure_confirmed =
        object->has(MsgKeys::FailureConfirmed) && MsgJson::readValue<bool>(object, MsgKeys::FailureConfirmed);
}

std::string MsgBuildJobResult::getUuid() const
{
    return uuid;
}

void MsgBuildJobResult::setUuid(const std::string& value)
{
    uuid = value;
}

std::string MsgBuildJobResult::getBuildJobItemUuid() const
{
    return build_job_item_uuid;
}

void MsgBuildJobResult::setBuildJobItemUuid(const std::string& buildJobItemUuid)
{
    build_job_item_uuid = buildJobItemUuid;
}

std::string MsgBuildJobResult::getSourceFileName() const
{
    return source_file_name;
}

void MsgBuildJobResult::setSourceFileName(const std::string& sourceFileName)
{
    source_file_name = sourceFileName;
}

Poco::Int32 MsgBuildJobResult::getExitStatus() const
{
    return exit_status;
}

void MsgBuildJobResult::setExitStatus(Poco::Int32 exitStatus)
{
    exit_status = exitStatus;
}

std::string MsgBuildJobResult::getOutput() const
{
    return output;
}

void MsgBuildJobResult::setOutput(const std::string& value)
{
    output = value;
}

double MsgBuildJobResult::getDuration() const
{
    return duration;
}

void MsgBuildJobResult::setDuration(double value)
{
    duration = value;
}

bool MsgBuildJobResult::getCacheHit() const
{
    return cache_hit;
}

void MsgBuildJobResult::setCacheHit(bool cacheHit)
{
    cache_hit = cacheHit;
}

// Returns a mutable reference, so a caller can change the identifier in place without calling
// setAgentIdentifier.
AgentIdentifier& MsgBuildJobResult::getAgentIdentifier()
{
    return agent_identifier;
}

void MsgBuildJobResult::setAgentIdentifier(const AgentIdentifier& agentIdentifier)
{
    agent_identifier = agentIdentifier;
}

std::string MsgBuildJobResult::getBuildEnvHash() const
{
    return build_env_hash;
}

void MsgBuildJobResult::setBuildEnvHash(const std::string& buildEnvHash)
{
    build_env_hash = buildEnvHash;
}

std::string MsgBuildJobResult::getPreProcFileHash() const
{
    return pre_proc_file_hash;
}

void MsgBuildJobResult::setPreProcFileHash(const std::string& preProcFileHash)
{
    pre_proc_file_hash = preProcFileHash;
}

Poco::UInt64 MsgBuildJobResult::getOutputFileSize() const
{
    return output_file_size;
}

void MsgBuildJobResult::setOutputFileSize(Poco::UInt64 outputFileSize)
{
    output_file_size = outputFileSize;
}
std::string MsgBuildJobResult::getOutputFileDigest() const
{
    return output_file_digest;
}

void MsgBuildJobResult::setOutputFileDigest(const std::string& value)
{
    output_file_digest = value;
}

bool MsgBuildJobResult::getAgentStopping() const
{
    return agent_stopping;
}

void MsgBuildJobResult::setAgentStopping(bool value)
{
    agent_stopping = value;
}

bool MsgBuildJobResult::getFailureConfirmed() const
{
    return failure_confirmed;
}

void MsgBuildJobResult::setFailureConfirmed(bool value)
{
    failure_confirmed = value;
}
} // namespace Quarn::Utils::Messages

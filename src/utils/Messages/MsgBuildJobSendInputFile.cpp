/*
 * Serializes the header that announces one input file of a build job: the session and job it
 * belongs to, the file's name, its relative path and its byte count. toJSON writes the envelope
 * and then the five keys, and fromJSON reads the same five in the same order, each through
 * MsgJson::readValue. The size is an unsigned 64-bit count that matches the raw bytes following
 * the message.
 */
#include "utils/Messages/MsgBuildJobSendInputFile.h"

#include "utils/Messages/MsgJson.h"
#include "utils/Messages/MsgKeys.h"
#include "utils/Messages/MsgNames.h"

namespace Quarn::Utils::Messages
{
MsgBuildJobSendInputFile::MsgBuildJobSendInputFile() : MsgBase(MsgNames::BuildJobSendInputFile) {}

// The two uuids are taken only here. They have getters but no setters, so after construction only
// fromJSON can change them.
MsgBuildJobSendInputFile::MsgBuildJobSendInputFile(const std::string& sessionUuid,
                                                   const std::string& buildJobUuid,
                                                   const std::string& inputFileName,
                                                   const std::string& inputFileRelativeNamePath,
                                                   Poco::UInt64 inputFileSize)
    : MsgBase(MsgNames::BuildJobSendInputFile), session_uuid(sessionUuid), build_job_uuid(buildJobUuid),
      input_file_name(inputFileName), input_file_relative_name_path(inputFileRelativeNamePath),
      input_file_size(inputFileSize)
{
}

MsgBuildJobSendInputFile::~MsgBuildJobSendInputFile() = default;

const std::string& MsgBuildJobSendInputFile::messageName()
{
    return MsgNames::BuildJobSendInputFile;
}

std::unique_ptr<MsgBuildJobSendInputFile>
MsgBuildJobSendInputFile::create(const Poco::JSON::Object::Ptr& object)
{
    return createMessage<MsgBuildJobSendInputFile>(object);
}

void MsgBuildJobSendInputFile::toJSON(Poco::JSON::Object& object) const
{
    MsgBase::toJSON(object);
    object.set(MsgKeys::SessionUuid, session_uuid);
    object.set(MsgKeys::BuildJobUuid, build_job_uuid);
    object.set(MsgKeys::InputFileName, input_file_name);
    object.set(MsgKeys::InputFileRelativeNamePath, input_file_relative_name_path);
    object.set(MsgKeys::InputFileSize, input_file_size);
}

// MsgBase::fromJSON runs first, so the envelope is read before the job's own keys.
void MsgBuildJobSendInputFile::fromJSON(const Poco::JSON::Object::Ptr& object)
{
    MsgBase::fromJSON(object);
    session_uuid = MsgJson::readValue<std::string>(object, MsgKeys::SessionUuid);
    build_job_uuid = MsgJson::readValue<std::string>(object, MsgKeys::BuildJobUuid);
    input_file_name = MsgJson::readValue<std::string>(object, MsgKeys::InputFileName);
    input_file_relative_name_path =
        MsgJson::readValue<std::string>(object, MsgKeys::InputFileRelativeNamePath);
    // Read as the same Poco::UInt64 type that toJSON writes.
    input_file_size = MsgJson::readValue<Poco::UInt64>(object, MsgKeys::InputFileSize);
}

std::string MsgBuildJobSendInputFile::getSessionUuid() const
{
    return session_uuid;
}

std::string MsgBuildJobSendInputFile::getBuildJobUuid() const
{
    return build_job_uuid;
}

std::string MsgBuildJobSendInputFile::getInputFileName() const
{
    return input_file_name;
}

// Unlike the two uuids, the name, relative path and size can be changed after construction.
void MsgBuildJobSendInputFile::setInputFileName(const std::string& inputFileName)
{
    input_file_name = inputFileName;
}

std::string MsgBuildJobSendInputFile::getInputFileRelativeNamePath() const
{
    return input_file_relative_name_path;
}

void MsgBuildJobSendInputFile::setInputFileRelativeNamePath(const std::string& inputFileRelativeNamePath)
{
    input_file_relative_name_path = inputFileRelativeNamePath;
}

Poco::UInt64 MsgBuildJobSendInputFile::getInputFileSize() const
{
    return input_file_size;
}

void MsgBuildJobSendInputFile::setInputFileSize(Poco::UInt64 inputFileSize)
{
    input_file_size = inputFileSize;
}
} // namespace Quarn::Utils::Messages

/*
 * Declares the message class for one announced input file. Its two uuids are fixed at construction
 * or by fromJSON, while the name, path and size have setters.
 */
#pragma once

#include "utils/Messages/MsgBase.h"

#include <Poco/Types.h>

namespace Quarn::Utils::Messages
{
// Announces one input file of a job; the file's "input_file_size" raw bytes
// follow the message on the same connection.
class MsgBuildJobSendInputFile : public MsgBase
{
public:
    // Empty strings, size 0.
    MsgBuildJobSendInputFile();
    // The arguments run session, job, file name, relative path, size; the four strings in a row
    // compile even when swapped.
    MsgBuildJobSendInputFile(const std::string& sessionUuid, const std::string& buildJobUuid,
                             const std::string& inputFileName, const std::string& inputFileRelativeNamePath,
                             Poco::UInt64 inputFileSize);
    ~MsgBuildJobSendInputFile() override;

    static const std::string& messageName();
    static std::unique_ptr<MsgBuildJobSendInputFile> create(const Poco::JSON::Object::Ptr& object);

    void toJSON(Poco::JSON::Object& object) const override;
    // All five keys are required.
    void fromJSON(const Poco::JSON::Object::Ptr& object) override;

    virtual std::string getSessionUuid() const;
    virtual std::string getBuildJobUuid() const;
    virtual std::string getInputFileName() const;
    virtual void setInputFileName(const std::string& inputFileName);
    virtual std::string getInputFileRelativeNamePath() const;
    virtual void setInputFileRelativeNamePath(const std::string& inputFileRelativeNamePath);
    virtual Poco::UInt64 getInputFileSize() const;
    virtual void setInputFileSize(Poco::UInt64 inputFileSize);

private:
    std::string session_uuid;
    std::string build_job_uuid;
    std::string input_file_name;
    std::string input_file_relative_name_path;
    // Zero by default, so a default-built message announces no bytes to follow.
    Poco::UInt64 input_file_size = 0;
};
} // namespace Quarn::Utils::Messages

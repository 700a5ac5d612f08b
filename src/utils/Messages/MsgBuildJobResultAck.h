#pragma once

#include "utils/Messages/MsgBase.h"

#include <Poco/Types.h>

namespace Quarn::Utils::Messages
{
class MsgBuildJobResult;

// An agent confirms that it has received a result together with its output file.
// "source_file_name" is written but not read.
class MsgBuildJobResultAck : public MsgBase
{
public:
    // Empty strings, status 0.
    MsgBuildJobResultAck();
    MsgBuildJobResultAck(const std::string& uuid, const std::string& sourceFileName, Poco::Int32 status);
    // The result's uuid and source file name, status 0.
    explicit MsgBuildJobResultAck(const MsgBuildJobResult& result);
    ~MsgBuildJobResultAck() override;

    static const std::string& messageName();
    static std::unique_ptr<MsgBuildJobResultAck> create(const Poco::JSON::Object::Ptr& object);

    void toJSON(Poco::JSON::Object& object) const override;
    // "uuid" and "status" are required; "source_file_name" is not read.
    void fromJSON(const Poco::JSON::Object::Ptr& object) override;

    virtual std::string getUuid() const;
    virtual void setUuid(const std::string& uuid);
    virtual std::string getSourceFileName() const;
    virtual void setSourceFileName(const std::string& sourceFileName);
    virtual Poco::Int32 getStatus() const;
    virtual void setStatus(Poco::Int32 status);

private:
    std::string uuid;
    std::string source_file_name;
    Poco::Int32 status = 0;
};
} // namespace Quarn::Utils::Messages

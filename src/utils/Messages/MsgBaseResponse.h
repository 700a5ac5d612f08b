#pragma once

#include "utils/Messages/MsgBase.h"

#include <Poco/Types.h>

namespace Quarn::Utils::Messages
{
// The base of every answer that carries a result code in its "response" object:
// status 0 means success, the other codes belong to each message.
class MsgBaseResponse : public MsgBase
{
public:
    // Empty name, status 0, empty description.
    MsgBaseResponse();
    MsgBaseResponse(const std::string& msgName, Poco::UInt32 status, const std::string& statusDescription);
    ~MsgBaseResponse() override;

    MsgBaseResponse(const MsgBaseResponse&) = default;
    MsgBaseResponse& operator=(const MsgBaseResponse&) = default;

    std::string toString() const override;
    void toJSON(Poco::JSON::Object& object) const override;
    void fromString(const std::string& text) override;
    // Without a "response" object status and description keep their values; with
    // one, both of its keys are required.
    void fromJSON(const Poco::JSON::Object::Ptr& object) override;

    virtual Poco::UInt32 getStatus() const;
    virtual void setStatus(Poco::UInt32 newStatus, const std::string& description);
    // Keeps the description.
    virtual void setStatus(Poco::UInt32 newStatus);
    virtual std::string getStatusDescription() const;
    virtual void setStatusDescription(const std::string& description);

protected:
    // The envelope alone, for the one answer that carries no "response" object.
    void envelopeToJSON(Poco::JSON::Object& object) const { MsgBase::toJSON(object); }
    void envelopeFromJSON(const Poco::JSON::Object::Ptr& object) { MsgBase::fromJSON(object); }

    Poco::UInt32 status = 0;
    std::string status_description;
};
} // namespace Quarn::Utils::Messages

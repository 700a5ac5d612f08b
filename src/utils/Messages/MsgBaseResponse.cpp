/*
 * Adds a status code and its description to the envelope, nested under a "response" object. toJSON
 * writes the envelope and then fills the nested object through a callback. fromJSON reads the
 * envelope and then reads the nested object only when it is present. toString and fromString only
 * forward to the base, whose virtual calls already reach these overrides.
 */
#include "utils/Messages/MsgBaseResponse.h"

#include "utils/Messages/MsgJson.h"
#include "utils/Messages/MsgKeys.h"

namespace Quarn::Utils::Messages
{
MsgBaseResponse::MsgBaseResponse() = default;

MsgBaseResponse::MsgBaseResponse(const std::string& msgName, Poco::UInt32 statusValue,
                                 const std::string& statusDescription)
    : MsgBase(msgName), status(statusValue), status_description(statusDescription)
{
}

MsgBaseResponse::~MsgBaseResponse() = default;

std::string MsgBaseResponse::toString() const
{
    return MsgBase::toString();
}

void MsgBaseResponse::toJSON(Poco::JSON::Object& object) const
{
    MsgBase::toJSON(object);
    // Status and description go inside the "response" object, not beside the envelope keys;
    // setObject hands the nested object to the lambda to fill.
    MsgJson::setObject(object, MsgKeys::Response,
                       [this](Poco::JSON::Object& response)
                       {
                           response.set(MsgKeys::Status, status);
                           response.set(MsgKeys::StatusDescription, status_description);
                       });
}

void MsgBaseResponse::fromString(const std::string& text)
{
    MsgBase::fromString(text);
}

void MsgBaseResponse::fromJSON(const Poco::JSON::Object::Ptr& object)
{
    MsgBase::fromJSON(object);
    Poco::JSON::Object::Ptr response = MsgJson::optionalObject(object, MsgKeys::Response);
    // Returning here leaves status and description untouched, so a default instance read from text
    // without "response" keeps status 0 and an empty description.
    if (response.isNull())
        return;
    // Once "response" is present, a missing status or description fails the read.
    status = MsgJson::readValue<Poco::UInt32>(response, MsgKeys::Status);
    status_description = MsgJson::readValue<std::string>(response, MsgKeys::StatusDescription);
}

Poco::UInt32 MsgBaseResponse::getStatus() const
{
    return status;
}

void MsgBaseResponse::setStatus(Poco::UInt32 newStatus, const std::string& description)
{
    status = newStatus;
    status_description = description;
}

void MsgBaseResponse::setStatus(Poco::UInt32 newStatus)
{
    status = newStatus;
}

std::string MsgBaseResponse::getStatusDescription() const
{
    return status_description;
}

void MsgBaseResponse::setStatusDescription(const std::string& description)
{
    status_description = description;
}
} // namespace Quarn::Utils::Messages

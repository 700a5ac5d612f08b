/*
 * Builds and reads the envelope that every message shares: the message name and the sending host's
 * name. toString serialises through the virtual toJSON, so it also includes the keys that
 * subclasses add. fromString parses the text and then calls the virtual fromJSON. Subclasses
 * extend both JSON methods by calling the base first.
 */
#include "utils/Messages/MsgBase.h"

#include "utils/Messages/MsgJson.h"
#include "utils/Messages/MsgKeys.h"

#include <Poco/Net/DNS.h>

namespace Quarn::Utils::Messages
{
MsgBase::MsgBase() = default;

// The host name is looked up once, when the message is constructed.
MsgBase::MsgBase(const std::string& msgName) : msg_name(msgName), sender_host_name(Poco::Net::DNS::hostName())
{
}

MsgBase::~MsgBase() = default;

std::string MsgBase::toString() const
{
    // Because toJSON is virtual, a subclass's keys appear here without it overriding toString.
    Poco::JSON::Object object(0);
    toJSON(object);
    return MsgJson::stringify(object);
}

void MsgBase::toJSON(Poco::JSON::Object& object) const
{
    object.set(MsgKeys::MsgName, msg_name);
    object.set(MsgKeys::SenderHostName, sender_host_name);
}

void MsgBase::fromString(const std::string& text)
{
    fromJSON(MsgJson::parseObject(text));
}

void MsgBase::fromJSON(const Poco::JSON::Object::Ptr& object)
{
    MsgJson::requireObject(object);
    msg_name = MsgJson::readValue<std::string>(object, MsgKeys::MsgName);
    sender_host_name = MsgJson::readValue<std::string>(object, MsgKeys::SenderHostName);
}

std::string MsgBase::getMsgName() const
{
    return msg_name;
}

std::string MsgBase::getSenderHostName() const
{
    return sender_host_name;
}
} // namespace Quarn::Utils::Messages

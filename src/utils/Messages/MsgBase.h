#pragma once

#include <Poco/JSON/Object.h>

#include <memory>
#include <string>

namespace Quarn::Utils::Messages
{
// The envelope of every message: its name and the host that built it. A message
// travels as the JSON text of one object whose keys are written in sorted order.
class MsgBase
{
public:
    // Leaves the name and the host name empty.
    MsgBase();
    // The given name and the local host name.
    explicit MsgBase(const std::string& msgName);
    virtual ~MsgBase();

    MsgBase(const MsgBase&) = default;
    MsgBase& operator=(const MsgBase&) = default;

    // The message's JSON text (indent 2, keys sorted).
    virtual std::string toString() const;
    // Sets the message's keys into the object; subclasses call their base first.
    virtual void toJSON(Poco::JSON::Object& object) const;
    // Parses the text and reads the keys from it.
    virtual void fromString(const std::string& text);
    // Reads the keys from the object; subclasses call their base first.
    virtual void fromJSON(const Poco::JSON::Object::Ptr& object);

    virtual std::string getMsgName() const;
    virtual std::string getSenderHostName() const;

protected:
    std::string msg_name;
    std::string sender_host_name;
};

// The factory that every message class offers as `create`: a default instance of
// T reads every key, including the envelope, from the object. When reading fails
// the instance is destroyed and the exception passes on.
template <class T> std::unique_ptr<T> createMessage(const Poco::JSON::Object::Ptr& object)
{
    auto message = std::make_unique<T>();
    message->fromJSON(object);
    return message;
}
} // namespace Quarn::Utils::Messages

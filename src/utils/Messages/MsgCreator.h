#pragma once

#include "utils/Messages/MsgBase.h"

#include <cstddef>
#include <memory>
#include <string>

namespace Quarn::Utils::Messages
{
// Turns the text of a received frame into the message object that its
// "msg_name" names. Neither entry point throws: a failure is logged at error
// level on the root logger and yields null.
class MsgCreator
{
public:
    // Any of the known messages. Before it is parsed the text is refused, with
    // one error line, when it is longer than its kind's limit (maxLengthOf) or
    // beyond the bounds of a JsonPreScan (depth, values for its size), so that a
    // message costs at most a small multiple of its length.
    static std::unique_ptr<MsgBase> create(const std::string& text);

    // The longest text of the kind `name`; 0 for a name that is no kind.
    static std::size_t maxLengthOf(const std::string& name);
    // The longest text of any kind: what a connection need accept at most.
    static std::size_t maxMessageLength();

    // Only the message class T; any other message is logged and dropped.
    template <class T> static std::unique_ptr<T> createAs(const std::string& text)
    {
        std::unique_ptr<MsgBase> message = create(text);
        if (!message)
            return nullptr;
        const std::string receivedName = message->getMsgName();
        if (receivedName != T::messageName())
        {
            logUnexpectedMessage(receivedName, T::messageName());
            return nullptr;
        }
        T* typed = dynamic_cast<T*>(message.get());
        if (typed == nullptr)
        {
            logInvalidMessage(receivedName, T::messageName());
            return nullptr;
        }
        message.release();
        return std::unique_ptr<T>(typed);
    }

private:
    static void logUnexpectedMessage(const std::string& receivedName, const std::string& expectedName);
    static void logInvalidMessage(const std::string& receivedName, const std::string& expectedName);
};
} // namespace Quarn::Utils::Messages

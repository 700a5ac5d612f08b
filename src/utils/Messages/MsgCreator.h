#pragma once

#include "utils/Messages/MsgBase.h"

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
    // Any of the known messages.
    static std::unique_ptr<MsgBase> create(const std::string& text);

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

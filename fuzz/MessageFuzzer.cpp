// Arbitrary bytes against what a peer can send: the frame reader of a
// connection and the creation of messages from their text.
//
// The first byte chooses the path: even, the rest is one message text for
// MsgCreator; odd, the rest is the byte stream of a connection, handed to
// MsgStreamSocket in reads of ((byte >> 1) + 1) bytes, and every message it
// delivers goes to MsgCreator. A message created is written again and read back.

#include "support/ScriptedSocket.h"
#include "utils/Messages/MsgBase.h"
#include "utils/Messages/MsgCreator.h"
#include "utils/MsgStreamSocket.h"

#include <Poco/Logger.h>
#include <Poco/Message.h>
#include <Poco/NullChannel.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace
{
// More messages than a stream of the fuzzer's lengths can hold.
constexpr int MaxMessagesPerStream = 256;

// What the library writes it must read back, and reading its own text and
// writing it again must give the same bytes.
void createMessage(const std::string& text)
{
    std::unique_ptr<Quarn::Utils::Messages::MsgBase> message =
        Quarn::Utils::Messages::MsgCreator::create(text);
    if (!message)
        return;
    const std::string written = message->toString();
    std::unique_ptr<Quarn::Utils::Messages::MsgBase> again =
        Quarn::Utils::Messages::MsgCreator::create(written);
    if (!again || again->toString() != written)
        std::abort();
}

void readStream(const std::string& bytes, std::size_t bytesPerRead)
{
    Quarn::TestSupport::ScriptedSocket scripted;
    scripted.addChunks(bytes, bytesPerRead);
    scripted.addClose();
    Quarn::Utils::MsgStreamSocket connection(&scripted.socket());
    std::string message;
    for (int i = 0; i < MaxMessagesPerStream && connection.receiveMessage(message, false); ++i)
        createMessage(message);
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Every log line is formatted (the level admits all) and then dropped. The
    // root logger takes over the channel; loggers made later inherit it.
    Poco::Logger::root().setChannel(new Poco::NullChannel);
    Poco::Logger::root().setLevel(Poco::Message::PRIO_TRACE);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    if ((data[0] & 1) == 0)
        createMessage(bytes);
    else
        readStream(bytes, (data[0] >> 1) + 1u);
    return 0;
}

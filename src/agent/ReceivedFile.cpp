#include "agent/ReceivedFile.h"

#include "platform/FileSystem.h"
#include "utils/File.h"
#include "utils/Logging.h"

#include <Poco/File.h>

#include <unistd.h>

namespace Quarn::Agent
{
Poco::UInt64 receiveFileInPlace(Utils::MsgStreamSocket& socket, const std::string& target, Poco::UInt64 size,
                                const std::function<bool(const std::string&)>& keep)
{
    std::string temporary;
    const int fd = Platform::createTemporaryFileBeside(target, 0664, temporary);
    if (fd < 0)
    {
        const Poco::UInt64 taken = socket.discardBytes(size);
        return taken == size ? Utils::MsgStreamSocket::receiveFileFailed : taken;
    }
    ::close(fd);
    Poco::UInt64 count = Utils::MsgStreamSocket::receiveFileFailed;
    bool kept = false;
    try
    {
        count = socket.receiveFile(temporary, size);
        if (count == size && (!keep || keep(temporary)))
        {
            Poco::File(temporary).renameTo(target);
            kept = true;
        }
    }
    catch (const Poco::Exception& e)
    {
        // The text names the file, whose name the peer chose.
        QUARN_LOG_ERROR(
            Utils::loggedExceptionText(e.displayText(), Utils::ExceptionTextOrigin::MayHoldPeerText).c_str());
        count = Utils::MsgStreamSocket::receiveFileFailed;
    }
    if (!kept)
        Utils::deleteFile(temporary, 1);
    return count;
}
} // namespace Quarn::Agent

/*
 * Receives an announced file into a temporary, unguessable name of an opened folder, lets the
 * optional check read it whole, and renames it into place only when every byte arrived and the
 * check agreed; any other outcome removes the temporary file.
 */
#include "agent/ReceivedFile.h"

#include "agent/AgentTexts.h"
#include "utils/Logging.h"
#include "utils/PeerText.h"

#include <cerrno>
#include <cstring>

namespace Quarn::Agent
{
namespace
{
constexpr int kReceivedFileMode = 0664;
}

Poco::UInt64 receiveFileInPlace(Utils::MsgStreamSocket& socket, const Platform::OpenedFolder& folder,
                                const std::string& folderPath, const std::string& name, Poco::UInt64 size,
                                const std::function<bool(const std::string&)>& keep)
{
    std::string temporary;
    const int fd = folder.createTemporaryFile(name, kReceivedFileMode, temporary);
    if (fd < 0)
    {
        const Poco::UInt64 taken = socket.discardBytes(size);
        // Without a file the bytes are still drained so the stream stays in step; a full drain
        // reports the failure sentinel, a short one its count.
        return taken == size ? Utils::MsgStreamSocket::receiveFileFailed : taken;
    }
    Poco::UInt64 count = socket.receiveFileInto(fd, folderPath + temporary, size);
    bool kept = false;
    // A file the check turns down keeps a count equal to the size.
    if (count == size && (!keep || keep(folderPath + temporary)))
    {
        const int error = folder.renameEntry(temporary, name);
        kept = error == 0;
        if (!kept)
        {
            // The text names the file, whose name the peer may have chosen.
            QUARN_LOG_ERROR(Texts::RECEIVED_FILE_NOT_RENAMED, Utils::escapedForLog(folderPath + name),
                            std::string(std::strerror(error)));
            count = Utils::MsgStreamSocket::receiveFileFailed;
        }
    }
    if (!kept)
        folder.removeEntry(temporary);
    return count;
}
} // namespace Quarn::Agent

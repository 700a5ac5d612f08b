#pragma once

// A file that a peer sends behind the message announcing it, put in place so
// that a reader never sees a part of it.

#include "platform/OpenedFolder.h"
#include "utils/MsgStreamSocket.h"

#include <Poco/Types.h>

#include <functional>
#include <string>

namespace Quarn::Agent
{
// Receives `size` bytes into a new file of the opened folder (whose path is
// `folderPath`, a directory form, for log lines and `keep`) under a name that
// cannot be guessed, and renames it to `name` there when all arrived; the
// temporary file never stays behind, and no link is followed. The count taken
// off the connection, or MsgStreamSocket::receiveFileFailed when the file could
// not be written (the announced bytes are taken all the same unless the peer
// stopped sending). When `keep` is given, it sees the whole temporary file
// first (its path; the folder is this agent's own); a file it turns down is
// removed instead of renamed (the count is the announced size).
Poco::UInt64 receiveFileInPlace(Utils::MsgStreamSocket& socket, const Platform::OpenedFolder& folder,
                                const std::string& folderPath, const std::string& name, Poco::UInt64 size,
                                const std::function<bool(const std::string&)>& keep = {});
} // namespace Quarn::Agent

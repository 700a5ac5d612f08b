#pragma once

// A file that a peer sends behind the message announcing it, put in place so
// that a reader never sees a part of it.

#include "utils/MsgStreamSocket.h"

#include <Poco/Types.h>

#include <functional>
#include <string>

namespace Quarn::Agent
{
// Receives `size` bytes into a new file beside the target, under a name that
// cannot be guessed, and renames it over the target when all arrived; the
// temporary file never stays behind. The count taken off the connection, or
// MsgStreamSocket::receiveFileFailed when the file could not be written (the
// announced bytes are taken all the same unless the peer stopped sending).
// When `keep` is given, it sees the whole temporary file first; a file it turns
// down is removed instead of renamed (the count is the announced size).
Poco::UInt64 receiveFileInPlace(Utils::MsgStreamSocket& socket, const std::string& target, Poco::UInt64 size,
                                const std::function<bool(const std::string&)>& keep = {});
} // namespace Quarn::Agent

#pragma once

// The object of a job of this agent's own that another agent built. The
// build's session folder, where the hook takes the object, is its developer's,
// who may put a link or a FIFO at any name there at any moment: so the object
// is received into a folder that only this agent's account reaches
// (`compile-<uuid>` below the work path, mode 0700, made exclusively and noted
// in the record of the folders the agent made, so that a start after a crash
// removes it), checked and filed in the cache from there, and only then is a
// copy of it written where the hook takes it (giveTo). The folder goes with
// this object.

#include "platform/OpenedFolder.h"
#include "utils/MsgStreamSocket.h"

#include <Poco/Types.h>

#include <string>

namespace Quarn::Agent
{
class SessionFolderRecord;

class OwnObjectCopy
{
public:
    // Makes the folder below `workPath`; on failure failure() says why.
    OwnObjectCopy(const std::string& workPath, SessionFolderRecord& record);
    // Removes the folder with everything in it, and its record.
    ~OwnObjectCopy();
    OwnObjectCopy(const OwnObjectCopy&) = delete;
    OwnObjectCopy& operator=(const OwnObjectCopy&) = delete;

    // Empty when the folder was made; otherwise why not.
    const std::string& failure() const { return why; }

    // Receives the `size` bytes that follow on the connection into the folder,
    // as the file `name` (one plain name); the count taken, as
    // receiveFileInPlace counts.
    Poco::UInt64 receive(Utils::MsgStreamSocket& socket, const std::string& name, Poco::UInt64 size);
    // The received object's path (in the folder).
    const std::string& path() const { return objectPath; }

    // Writes a copy of the received object, of at most maxBytes, at `target`, a
    // path below the work path: its folders are reached (and made where
    // missing) with no link followed, and the copy is renamed over whatever is
    // at the name. Empty on success, else why not.
    std::string giveTo(const std::string& target, unsigned long long maxBytes) const;

private:
    std::string workPath;
    SessionFolderRecord& record;
    std::string folderName;
    std::string folderPath;
    Platform::OpenedFolder folder;
    std::string objectName;
    std::string objectPath;
    std::string why;
};
} // namespace Quarn::Agent

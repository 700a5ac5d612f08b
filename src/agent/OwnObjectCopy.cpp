/*
 * Takes in the object that another agent built for one of this agent's own jobs and hands a copy
 * of it to the hook. The constructor makes a folder under a freshly drawn name below the work
 * path, and notes it in the SessionFolderRecord before making it. receive() streams the object's
 * bytes into that folder through the descriptor opened there. giveTo() copies the object through
 * opened-folder descriptors into a temporary file and renames it over the target. The destructor
 * removes the folder and forgets its record. Call failure() after construction and before the
 * other members: on failure no folder was opened.
 */
#include "agent/OwnObjectCopy.h"

#include "agent/AgentTexts.h"
#include "agent/ReceivedFile.h"
#include "agent/SessionFolderRecord.h"
#include "platform/FileSystem.h"
#include "platform/FolderTree.h"

#include <Poco/Path.h>
#include <Poco/UUIDGenerator.h>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace Quarn::Agent
{
namespace
{
// The object given to the hook is read by the build's developer (the session
// folder's access list grants it); the folders made for it likewise.
constexpr int kObjectForHookMode = 0664;
// The 02000 bit is the set-group-ID bit: entries made in these folders take the folder's group.
constexpr int kFolderForHookMode = 02770;
// Names drawn for the folder before giving up (a taken name is never used).
constexpr int kFolderNameAttempts = 16;

// EFBIG gets a short text of its own; every other code gets its strerror text.
std::string errorText(int error)
{
    return error == EFBIG ? std::string("too large") : std::string(std::strerror(error));
}
} // namespace

OwnObjectCopy::OwnObjectCopy(const std::string& path, SessionFolderRecord& folders)
    : workPath(Poco::Path::forDirectory(path).toString()), record(folders)
{
    // Starting at EEXIST makes the loop run once. It then repeats only while the drawn name is
    // taken. After 16 taken names, why holds EEXIST's text.
    int error = EEXIST;
    for (int attempt = 0; attempt < kFolderNameAttempts && error == EEXIST; ++attempt)
    {
        const std::string name =
            Texts::JOB_FOLDER_PREFIX + Poco::UUIDGenerator::defaultGenerator().createRandom().toString();
        // Noted first: a start after a crash finds every folder the agent made.
        record.add(name);
        // Any error other than EEXIST ends the loop with that error.
        error = Platform::createPrivateFolder(workPath + name);
        if (error == 0)
        {
            folderName = name;
            folderPath = workPath + name + "/";
            // If opening fails, folderName stays set. The destructor still removes the folder, and
            // the loop ends because the error is not EEXIST.
            error = folder.open(folderPath);
        }
        else
            record.forget(name);
    }
    if (error != 0)
        why = errorText(error);
}

OwnObjectCopy::~OwnObjectCopy()
{
    if (folderName.empty())
        return;
    // Closes the folder's descriptor before its tree is removed.
    folder = Platform::OpenedFolder();
    // The record is forgotten only when the removal succeeds; a folder left behind stays noted for
    // the next start.
    if (Platform::removeFolderTree(workPath + folderName))
        record.forget(folderName);
}

Poco::UInt64 OwnObjectCopy::receive(Utils::MsgStreamSocket& socket, const std::string& name,
                                    Poco::UInt64 size)
{
    // Kept for path() and for giveTo, which opens the object by this name within the folder.
    objectName = name;
    objectPath = folderPath + name;
    return receiveFileInPlace(socket, folder, folderPath, name, size);
}

// Example: with workPath "/w/", the target "/w/s/o.obj" gives below "s" and name "o.obj".
// "/w/o.obj" is refused with EINVAL, because its last slash (index 2) lies before the end of the
// work path (size 3).
std::string OwnObjectCopy::giveTo(const std::string& target, unsigned long long maxBytes) const
{
    const std::string::size_type slash = target.rfind('/');
    if (target.compare(0, workPath.size(), workPath) != 0 || slash == std::string::npos ||
        slash < workPath.size())
        return errorText(EINVAL);
    const std::string below = target.substr(workPath.size(), slash - workPath.size());
    const std::string name = target.substr(slash + 1);
    Platform::OpenedFolder work;
    Platform::OpenedFolder destination;
    int error = work.open(workPath);
    if (error == 0)
        error = work.openBelow(below, true, destination, kFolderForHookMode);
    // Each step runs only if every step before it succeeded; the first failure's errno is kept.
    const int from = error == 0 ? folder.openForReading(objectName, maxBytes) : -1;
    if (error == 0 && from < 0)
        error = errno;
    std::string temporary;
    // The copy is written under a temporary name and renamed only once it is complete, so the
    // target name never shows a partial object.
    const int to = error == 0 ? destination.createTemporaryFile(name, kObjectForHookMode, temporary) : -1;
    if (error == 0 && to < 0)
        error = errno;
    if (error == 0)
    {
        error = Platform::copyDescriptor(from, to, maxBytes);
        // A failing close counts only if the copy itself succeeded.
        if (::close(to) != 0 && error == 0)
            error = errno;
        if (error == 0)
            error = destination.renameEntry(temporary, name);
        // Any failure after the temporary file was made removes that file.
        if (error != 0)
            destination.removeEntry(temporary);
    }
    if (from >= 0)
        ::close(from);
    return error == 0 ? std::string() : errorText(error);
}
} // namespace Quarn::Agent

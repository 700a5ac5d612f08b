/*
 * Makes an MSVC compile item build from a private copy of its input. The constructor makes a
 * randomly named folder below the work path, noted in the record, with an object subfolder. It
 * then copies and hashes the input and points the item's input path and output folder into that
 * folder. giveObject() copies the finished object to the path the hook reads and restores the
 * item's paths. removeFolder(), which the destructor and every failing step use, restores the
 * paths and deletes the folder. pathsMoved and formerOutputFolder are the state that
 * restorePaths() undoes.
 */
#include "agent/PrivateCompileCopy.h"

#include "agent/AgentTexts.h"
#include "agent/SessionFolderRecord.h"
#include "agent/SessionInput.h"
#include "platform/DiskSpace.h"
#include "platform/FileSystem.h"
#include "utils/Build/WrittenFiles.h"
#include "utils/CacheConstants.h"
#include "utils/CacheKeyDigest.h"
#include "utils/CacheLog.h"

#include <Poco/Exception.h>
#include <Poco/Format.h>
#include <Poco/Path.h>
#include <Poco/UUIDGenerator.h>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace Quarn::Agent
{
namespace
{
// Room that stays free on the work path's file system beside a copy.
constexpr unsigned long long kFreeSpaceMargin = 16ull << 20;
// The copy is this agent's alone; the object it gives the hook is read by the
// build's developer (the session folder's access list grants it).
constexpr int kInputCopyMode = 0600;
constexpr int kObjectForHookMode = 0664;
// Names drawn for the folder before giving up (a taken name is never used).
constexpr int kFolderNameAttempts = 16;

std::string errorText(int error)
{
    return error == EFBIG ? std::string("too large") : std::string(std::strerror(error));
}
} // namespace

// objectForHook is taken from the item before its paths move, so it keeps the session folder's
// output path. Each failing step returns early with why set and the folder removed.
PrivateCompileCopy::PrivateCompileCopy(Utils::Build::BuildJobItemMSVSCPP& compile, const std::string& path,
                                       SessionFolderRecord& folders, unsigned long long maxInputBytes)
    : item(compile), workPath(Poco::Path::forDirectory(path).toString()), record(folders),
      objectForHook(compile.getOutputFileNamePath())
{
    if (!makeFolder())
        return;
    if (!copyInput(maxInputBytes))
    {
        removeFolder();
        return;
    }
    // Saved before any setter runs, so that restorePaths() can put the old output folder back.
    formerOutputFolder = item.getOwnOutputFolder();
    const std::string input = Poco::Path(item.getInputFileNamePath()).getFileName();
    try
    {
        // Set before the setters: if setOwnInputPath throws after setOwnOutputFolder succeeded,
        // removeFolder() still restores the output folder.
        pathsMoved = true;
        item.setOwnOutputFolder(folderPath + Texts::PRIVATE_OBJECT_FOLDER);
        item.setOwnInputPath(folderPath + input);
    }
    catch (const Poco::Exception& e)
    {
        why = e.displayText();
        removeFolder();
    }
}

// An exception here leaves the folder on disk and noted in the record.
PrivateCompileCopy::~PrivateCompileCopy()
{
    try
    {
        removeFolder();
    }
    catch (...)
    {
        // Left to the next start, which removes what the record names.
    }
}

// Safe to call more than once: pathsMoved and the cleared folderPath make later calls do nothing.
// Clearing digest keeps copyDigest() empty after any failure.
void PrivateCompileCopy::removeFolder()
{
    restorePaths();
    digest.clear();
    if (folderPath.empty())
        return;
    Utils::Build::WrittenFiles::removeFolder(folderPath);
    // Reached only if WrittenFiles::removeFolder returned; if it threw, the record keeps the name.
    record.forget(folderName);
    folderPath.clear();
}

// Only a taken name (EEXIST) is retried. Any other error is reported at once, after the drawn name
// is forgotten.
bool PrivateCompileCopy::makeFolder()
{
    for (int attempt = 0; attempt < kFolderNameAttempts; ++attempt)
    {
        const std::string name =
            Texts::JOB_FOLDER_PREFIX + Poco::UUIDGenerator::defaultGenerator().createRandom().toString();
        // Noted first: a start after a crash finds every folder the agent made.
        record.add(name);
        const int error = Platform::createPrivateFolder(workPath + name);
        if (error == 0)
        {
            folderName = name;
            folderPath = workPath + name + "/";
            break;
        }
        record.forget(name);
        if (error != EEXIST)
        {
            why = errorText(error);
            return false;
        }
    }
    if (folderPath.empty())
    {
        why = errorText(EEXIST);
        return false;
    }
    // If the object subfolder cannot be made, the outer folder is removed as well.
    const int error = Platform::createPrivateFolder(folderPath + Texts::PRIVATE_OBJECT_FOLDER);
    if (error == 0)
        return true;
    why = errorText(error);
    removeFolder();
    return false;
}

bool PrivateCompileCopy::copyInput(unsigned long long maxInputBytes)
{
    const std::string input = item.getInputFileNamePath();
    unsigned long long size = 0;
    // openSessionInput also sets size. The errno it leaves on failure is read at once for the
    // refusal text.
    const int from = openSessionInput(workPath, input, maxInputBytes, size);
    if (from < 0)
    {
        why = sessionInputRefusal(input, errno, maxInputBytes);
        return false;
    }
    Poco::UInt64 available = 0;
    // Checked only when the free space could be read. Example: a 10 MiB input needs 26 MiB free
    // (16 << 20 is 16 MiB of margin), so 20 MiB available refuses it.
    if (Platform::getDiskFreeSpace(workPath, available) == 0 && available < size + kFreeSpaceMargin)
    {
        ::close(from);
        why = Poco::format(std::string(Texts::OWN_INPUT_NO_SPACE), std::to_string(available), workPath,
                           std::to_string(size + kFreeSpaceMargin));
        return false;
    }
    const std::string copy = folderPath + Poco::Path(input).getFileName();
    // Exclusive creation fails rather than open a file that is already at that name.
    const int to = Platform::createFileExclusively(copy, kInputCopyMode);
    // The bytes are read once: each block is hashed as it is written.
    Utils::CacheKeyDigest written;
    int error = to < 0 ? errno
                       : Platform::copyDescriptor(from, to, maxInputBytes,
                                                  [&written](const char* bytes, std::size_t count)
                                                  { written.add(bytes, count); });
    // A failing close counts only if the copy itself succeeded.
    if (to >= 0 && ::close(to) != 0 && error == 0)
        error = errno;
    ::close(from);
    if (error == 0)
    {
        // The copy still succeeds when finishing the digest fails; copyDigest() is then empty.
        Utils::CacheLog::guarded(Utils::CacheText::kErrHashFile, [&] { digest = written.finish(); });
        return true;
    }
    // The partial copy is removed only when this call created it.
    if (to >= 0)
        Platform::removeEntry(copy);
    why = error == EFBIG ? "larger than " + std::to_string(maxInputBytes) + " bytes" : errorText(error);
    return false;
}

std::string PrivateCompileCopy::giveObject(unsigned long long maxObjectBytes)
{
    // Copies from the item's current output path, which lies inside the private folder. On error
    // the item keeps the folder's paths.
    const int error = Platform::copyRegularFileBelow(workPath, item.getOutputFileNamePath(), objectForHook,
                                                     maxObjectBytes, kObjectForHookMode);
    if (error != 0)
        return errorText(error);
    restorePaths();
    return std::string();
}

void PrivateCompileCopy::restorePaths()
{
    // Restores only once, so giveObject() followed by the destructor does not restore twice.
    if (!pathsMoved)
        return;
    pathsMoved = false;
    item.setOwnInputPath(std::string());
    item.setOwnOutputFolder(formerOutputFolder);
}
} // namespace Quarn::Agent

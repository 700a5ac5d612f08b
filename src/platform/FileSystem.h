#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace Quarn::Platform
{
// True for errors that retrying cannot cure (access denied, not permitted,
// read-only file system). Linux has no sharing locks, so the retry loops of the
// file helpers stop at once on these.
bool isLastingFileError(int errorCode);

// Moves `from` to `to` unless `to` exists: it never replaces a file that is
// there. Returns 0 on success, otherwise the errno value (EEXIST when `to`
// exists); `from` is left in place on failure.
int moveIntoPlaceWithoutReplacing(const std::string& from, const std::string& to);

// Files in shared (group-writable) directories are created only by these two, so
// that a link or file planted at the name can never redirect a write.

// Creates a new file at `path` exclusively and without following a link
// (O_CREAT|O_EXCL|O_NOFOLLOW): fails with EEXIST when anything is there, a link
// included. `mode` is the creation mode (the umask applies). Returns an open
// write-only descriptor, or -1 with errno set.
int createFileExclusively(const std::string& path, int mode);

// Opens a file that a program writes at a fixed name in a shared directory and may
// write again: a link at the name is removed (the link itself, never its target),
// then the file is created, or a file that is there truncated, without following
// a link (O_NOFOLLOW: a link planted meanwhile makes it fail). Returns a write-only
// descriptor, or -1 with errno set.
int openFileWithoutLinks(const std::string& path, int mode);

// Creates a new file beside `target`, in the same directory, under a name that
// cannot be guessed (".<file name>.<random hex>.tmp", the file name cut short
// where the whole would pass 255 bytes), as createFileExclusively does. Sets `temporaryPath`; returns the
// descriptor, or -1 with errno set.
int createTemporaryFileBeside(const std::string& target, int mode, std::string& temporaryPath);

// A name for a temporary file beside the file `name` (one plain name) that
// cannot be guessed, as createTemporaryFileBeside draws it.
std::string unguessableTemporaryName(const std::string& name);

// Makes a new folder beside `target`, under a name that cannot be guessed
// (".<file name>.<random hex>.tmp", made as createTemporaryFileBeside makes its
// names, mode 0700), and in it a symbolic link named `name` that leads to
// `target` (made absolute): a program that opens the link reads the target
// under that name. `name` must be one plain file name (not empty, ".", "..",
// nor holding "/"). Sets `linkPath`; returns 0, or the errno value with nothing
// left behind (EINVAL for a name refused).
int linkUnderNameInNewFolder(const std::string& target, const std::string& name, std::string& linkPath);
// Removes a link that linkUnderNameInNewFolder made, and its folder: the link
// itself, never what it leads to. Returns 0 or the errno value.
int removeLinkAndFolder(const std::string& linkPath);

// Mode of the directories that programs create below the data directory (the work
// directories of builds): group-writable and set-group-ID, whatever the umask, and
// closed to users outside the group.
constexpr int kSharedDirectoryMode = 02770;
// Mode of the cache's directories: only the agent's account writes the cache; its
// group reads it; nobody else.
constexpr int kCacheDirectoryMode = 02750;

// Creates the directory and any missing parents; every directory it creates gets
// exactly `mode`. Existing directories are left as they are. Returns 0 or the
// errno value.
int createSharedDirectories(const std::string& path, int mode = kSharedDirectoryMode);
// The same for this one directory; its parent must exist.
int createSharedDirectory(const std::string& path, int mode = kSharedDirectoryMode);

// The umask of the services (0027): what they create is never readable by users
// outside their group. Applied to the whole process.
void restrictCreationModesToGroup();

// Opens an existing file for reading once, only when it is a regular file of at
// most `maxBytes`: no link is followed on the way (where the kernel cannot
// refuse links in the folders, at least the last one is refused), and nothing
// but a regular file is ever opened for reading (a FIFO or a device at the
// path is looked at, never opened, so it can neither block the caller nor be
// read). Returns the read-only descriptor, or -1 with errno set: ELOOP for a
// link, EINVAL for anything but a regular file, EFBIG for a larger file.
int openRegularFileForReading(const std::string& path, unsigned long long maxBytes);

// The absolute path of the file that `path` names, every link on the way
// followed; the empty text when it does not exist.
std::string resolvedPath(const std::string& path);

// Who owns what is at a path: the entry itself, read without following a link,
// and, for a link, what it leads to.
struct PathOwners
{
    // 0 when something is at the path, otherwise the errno value of looking
    // (ENOENT: nothing is there).
    int error = 0;
    // The user id that owns the entry (for a link, the link itself); -1 with an error.
    long owner = -1;
    // For a link whose target can be looked at, the user id that owns the
    // target; -1 for anything else.
    long targetOwner = -1;
};
PathOwners ownersOf(const std::string& path);

// When what is at `path` (a link itself, never what it leads to) was last
// modified; nothing when nothing is there or it cannot be looked at.
std::optional<std::chrono::system_clock::time_point> entryModifiedAt(const std::string& path);

// Removes the entry at `path` that is not a folder (a link itself, never what
// it leads to). Returns 0 or the errno value.
int removeEntry(const std::string& path);

// 0 when this process's real user may read `path` (a link followed), otherwise
// the errno value.
int readAccessError(const std::string& path);
// The same for writing `path`.
int writeAccessError(const std::string& path);

// Creates the folder `path` (its parent must exist) for this account alone
// (mode 0700), exclusively: fails with EEXIST when anything is at the name, a
// link included. Returns 0 or the errno value.
int createPrivateFolder(const std::string& path);

// The size of the file open at the descriptor; 0 when it cannot be looked at.
unsigned long long bytesOfOpenFile(int fd);

// What a copy shows of the bytes it copies: each block as it was read, before
// it is written, in order (a digest of the copy made as it is written).
using CopiedBytes = std::function<void(const char* bytes, std::size_t count)>;

// Copies what the descriptor `from` reads, to its end, into the descriptor
// `to`, block by block through one buffer, each block shown to `copied` when
// given. Returns 0 or the errno value; EFBIG when there is more than maxBytes.
int copyDescriptor(int from, int to, unsigned long long maxBytes, const CopiedBytes& copied = CopiedBytes());

// Copies the regular file `from`, opened as openRegularFileForReading opens it
// (no link followed, at most maxBytes), into a new file `to`, made as
// createFileExclusively makes it. Returns 0 or the errno value (EFBIG for a
// larger file); nothing is left at `to` on failure.
int copyRegularFile(const std::string& from, const std::string& to, unsigned long long maxBytes, int mode);

// Writes a copy of the regular file `from` (read as copyRegularFile reads it) at
// `target`, a path below the folder `base` (followed as it is written): no
// link is followed below `base`, a folder on the way that is a link fails with
// ELOOP. The copy is made under a name that cannot be guessed in the target's
// folder, then renamed into place, replacing whatever is at the name (a link
// itself, never what it leads to). A target that is not below `base`, or whose
// path below it holds "..", fails with EINVAL. Returns 0 or the errno value.
// `copied`, when given, is shown every byte written (copyDescriptor).
int copyRegularFileBelow(const std::string& base, const std::string& from, const std::string& target,
                         unsigned long long maxBytes, int mode, const CopiedBytes& copied = CopiedBytes());

// Removes the entry at `target`, a path below the folder `base` (followed as
// it is written), as copyRegularFileBelow reaches it: no link is followed
// below `base` (a folder on the way that is a link fails with ELOOP), and a
// link at the name is removed itself, never what it leads to. A directory is
// not removed (EISDIR). A target not below `base`, or whose path below it
// holds "..", fails with EINVAL. Returns 0, ENOENT when nothing is there, or
// the errno value.
int removeFileBelow(const std::string& base, const std::string& target);

// Creates the folder `target`, a path below the folder `base` (followed as it
// is written), and its missing parents below `base`, as removeFileBelow
// reaches it: no link is followed below `base` (a part that is a link fails
// with ELOOP, one that is no folder with ENOTDIR), and each folder it makes
// gets exactly `mode`. Existing folders are left as they are. A target not
// below `base`, or whose path below it holds "..", fails with EINVAL.
// Returns 0 or the errno value.
int createSharedDirectoriesBelow(const std::string& base, const std::string& target,
                                 int mode = kSharedDirectoryMode);
} // namespace Quarn::Platform

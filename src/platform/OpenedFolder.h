#pragma once

// A folder opened once and reached from then on through its descriptor: every
// name below it is walked part by part with no link followed at any step, so
// nothing another account does to the paths above it or to links below it
// changes what is read, written, renamed or removed.

#include <chrono>
#include <string>
#include <vector>

namespace Quarn::Platform
{
// What an entry of a folder is, looked at without following a link.
struct FolderEntry
{
    // 0, or the errno value of looking (ENOENT: nothing is at the name).
    int error = 0;
    bool folder = false;
    bool regularFile = false;
    bool link = false;
    // The user id that owns the entry itself; -1 with an error.
    long owner = -1;
    unsigned long links = 0;
    std::chrono::system_clock::time_point modified;
};

// Whether `relative` names something below a folder by plain parts: not
// empty, not absolute, and none of its "/"-separated parts empty, "." or "..".
bool isPlainRelativePath(const std::string& relative);

class OpenedFolder
{
public:
    OpenedFolder() = default;
    ~OpenedFolder();
    OpenedFolder(OpenedFolder&& other) noexcept;
    OpenedFolder& operator=(OpenedFolder&& other) noexcept;
    OpenedFolder(const OpenedFolder&) = delete;
    OpenedFolder& operator=(const OpenedFolder&) = delete;

    // Opens the folder at `path`; the folder itself must be a directory, not a
    // link (ELOOP, ENOTDIR). Returns 0 or the errno value.
    int open(const std::string& path);
    bool isOpen() const { return fd >= 0; }
    // The user id that owns the opened folder; -1 when it cannot be looked at.
    long owner() const;

    // The names of the folder's entries, "." and ".." left out. Returns 0 or
    // the errno value.
    int listEntries(std::vector<std::string>& names) const;
    // What the entry `name` of this folder is (a link itself, never what it leads to).
    FolderEntry lookAt(const std::string& name) const;

    // Opens the folder that `relative` (plain parts, see isPlainRelativePath)
    // names below this one into `below`; with `make`, each missing part is made
    // (with `mode`, 0700 unless given; the umask applies). A part that is a link fails with ELOOP, one that
    // is no folder with ENOTDIR, a name that is not plain with EINVAL. Returns 0 or the errno value.
    int openBelow(const std::string& relative, bool make, OpenedFolder& below, int mode = 0700) const;

    // Creates a new file in this folder under a name that cannot be guessed
    // beside `name` (O_CREAT|O_EXCL|O_NOFOLLOW, `mode`), sets `temporaryName`
    // and returns a write-only descriptor, or -1 with errno set.
    int createTemporaryFile(const std::string& name, int mode, std::string& temporaryName) const;
    // Renames the entry `from` of this folder to `to`, replacing whatever is at
    // `to` (a link itself, never what it leads to). Returns 0 or the errno value.
    int renameEntry(const std::string& from, const std::string& to) const;
    // Removes the entry `name` of this folder that is not a folder (a link
    // itself). Returns 0 or the errno value.
    int removeEntry(const std::string& name) const;
    // Removes the entry `name` of this folder and, when it is a folder,
    // everything below it, walked from this folder's descriptor with no link
    // followed: each folder below is opened from the one that holds it
    // (O_NOFOLLOW|O_DIRECTORY), each entry removed from its folder's
    // descriptor (unlinkat), so that a folder swapped for a link meanwhile
    // leads nowhere and a link goes as itself. A folder of another file system
    // (a mount) and folders deeper than kDeepestFolder are not entered. What
    // cannot go stays and the rest still goes. Returns 0 when nothing is left
    // at the name, otherwise the first errno value met.
    int removeTree(const std::string& name) const;
    static constexpr int kDeepestFolder = 256;
    // Whether the entry `name` of this folder is a regular file (a link is not followed).
    bool holdsRegularFile(const std::string& name) const;
    // Writes `content` into a new file beside `name` (as createTemporaryFile
    // makes it) and renames it to `name`, replacing whatever is there (a link
    // itself). Returns 0 or the errno value; the temporary file never stays.
    int replaceEntry(const std::string& name, const std::string& content, int mode) const;
    // Opens the entry `name` of this folder for reading only when it is a
    // regular file of at most `maxBytes`: opened without following a link and
    // without blocking (O_NOFOLLOW|O_NONBLOCK), then looked at. Returns the
    // descriptor, or -1 with errno set: ELOOP for a link, EINVAL for anything
    // but a regular file, EFBIG for a larger one.
    int openForReading(const std::string& name, unsigned long long maxBytes) const;
    // The same for a file of this process's own at a fixed name: opened as
    // openForReading opens it, it must moreover be this account's (EPERM
    // otherwise) with one link (EMLINK otherwise: another name of a file of
    // this account that some other account made).
    int openOwnFileForReading(const std::string& name, unsigned long long maxBytes) const;
    // Reads the whole of such a file of this process's own into `text`: 0, or
    // the errno of openOwnFileForReading (ENOENT where nothing is at the name).
    int readOwnFile(const std::string& name, unsigned long long maxBytes, std::string& text) const;
    // The same for a file of the account `account` that a process of this
    // account copies out of that account's folder: EPERM for another
    // account's, EMLINK for a file with more than one link.
    int openFileOfAccount(const std::string& name, long account, unsigned long long maxBytes) const;

private:
    int fd = -1;
};
} // namespace Quarn::Platform

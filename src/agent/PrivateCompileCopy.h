#pragma once

// The compile of a job of this agent's own hook from a copy of its own. The
// hook's pre-processed input, and the object the hook takes, lie in the build's
// session folder, which its developer may write at any moment: a compile that
// read the input there could compile other text than the one its cache key
// was computed from, and its object could be replaced before it is filed.
//
// For as long as this object lives, the item compiles a copy instead: its
// input is copied into a folder that only this agent's account reaches
// (`compile-<uuid>` below the work path, mode 0700, made exclusively and noted
// in the record of the folders the agent made, so that a start after a crash
// removes it), and its object and debug information are written in a folder
// below that one, apart from the copy, which the compile may only read. The
// copy keeps the input's file name, so the compile shows it to the compiler
// under its source's name as it does the input (SourceNamedInput).
// giveObject() then writes the object where the hook takes it; the destructor
// gives the item back its paths and removes the folder with everything in it.
// Whatever the developer does in the session folder meanwhile changes only
// their own build.

#include "utils/Build/BuildJobItemMSVSCPP.h"

#include <string>

namespace Quarn::Agent
{
class SessionFolderRecord;

class PrivateCompileCopy
{
public:
    // Makes the folder below `workPath` and copies the item's input into it: a
    // regular file of at most maxInputBytes of the account that owns the
    // session folder, with one link, reached from the work path with no link
    // followed (openSessionInput; anything else is refused: "'<input>' is not
    // a file of the session's account"), when the work path's file system has room for it
    // and a margin, hashing each block between its read and its write
    // (copyDigest). Then the
    // item's input and object paths lead into the folder. On failure nothing
    // is left, the item keeps its paths, and failure() says why.
    PrivateCompileCopy(Utils::Build::BuildJobItemMSVSCPP& item, const std::string& workPath,
                       SessionFolderRecord& record, unsigned long long maxInputBytes);
    // Gives the item back its paths, and removes the folder and its record.
    ~PrivateCompileCopy();
    PrivateCompileCopy(const PrivateCompileCopy&) = delete;
    PrivateCompileCopy& operator=(const PrivateCompileCopy&) = delete;

    // Empty when the item compiles the copy; otherwise why it does not.
    const std::string& failure() const { return why; }
    // The private folder (a directory form); empty on failure.
    const std::string& folder() const { return folderPath; }
    // The digest of the copy (CacheKeyHash::ofFile's), made from its bytes as
    // this agent wrote them, which were read once: the file half of the key
    // of its compile. Empty on failure, or when it could not be made.
    const std::string& copyDigest() const { return digest; }
    // True while the item's input and object paths lead into the folder.
    bool itemCompilesCopy() const { return pathsMoved; }
    // The path where the hook takes the object.
    const std::string& hookObjectPath() const { return objectForHook; }

    // After a successful compile whose object was checked (and filed): writes a
    // copy of the object, of at most maxObjectBytes, at hookObjectPath(),
    // following no link below the work path and replacing whatever lies there;
    // then gives the item back its paths, so that the item's object is that
    // copy. Empty on success, else why not (the item keeps the folder's paths).
    std::string giveObject(unsigned long long maxObjectBytes);

private:
    bool makeFolder();
    bool copyInput(unsigned long long maxInputBytes);

    void restorePaths();
    // Gives the item back its paths, then removes the folder and its record.
    void removeFolder();

    Utils::Build::BuildJobItemMSVSCPP& item;
    std::string workPath;
    SessionFolderRecord& record;
    std::string folderName;
    std::string folderPath;
    std::string objectForHook;
    std::string formerOutputFolder;
    bool pathsMoved = false;
    std::string digest;
    std::string why;
};
} // namespace Quarn::Agent

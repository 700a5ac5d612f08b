#pragma once

// Naming and placing what a compile step reads and writes: object and
// pre-processed file names, output directories below a job's directory, the
// object path that "/Fo" asks for, the cl.exe of a build environment, UUIDs,
// directory creation and MSBuild's tracker files.
//
// Paths are native ("/"). Values that may arrive in Windows form (from response
// files or "/Fo" arguments) are split at both "/" and "\". Directory paths made
// here end with "/".

#include <Poco/File.h>

#include <map>
#include <string>
#include <vector>

namespace Quarn::Utils::Build
{
// The longest file name (one path component) the file systems take, in bytes.
constexpr std::string::size_type kMaxFileNameBytes = 255;

// --- File names -------------------------------------------------------------
// The conversions look at the file-name part only (after the last "/" or "\");
// the directories before it are kept as they are. Source suffixes are ".cpp",
// ".cxx", ".cc" and ".c", pre-processed ones the same followed by ".i", in any
// letter case. The last occurrence of the first suffix found (in that order) is
// replaced.

// a.cpp -> a.obj; empty when the name has no source suffix.
std::string getObjFileName(const std::string& sourceFileName);
// a.cpp -> a.cpp.i; empty when the name has no source suffix. A file name that
// would pass the file system's limit (kMaxFileNameBytes) is shortened: its
// start, "~", a hash of the whole name and the suffix (a~<16 hex>.cpp.i).
std::string getPreProcFileName(const std::string& sourceFileName);
// a.cpp.i -> a.cpp; the name unchanged when it has no pre-processed suffix.
std::string getSourceFileNameFromPreProcFileName(const std::string& preProcFileName);
// a.cpp.i -> a.obj; empty when the name has no pre-processed suffix.
std::string getObjFileNameFromPreProcFileName(const std::string& preProcFileName);

// --- Path text --------------------------------------------------------------
// The part after the last "/" or "\" (empty when the path ends with one).
std::string getFileNamePart(const std::string& path);
// True when the path starts with "/" or "\".
bool isAbsolutePath(const std::string& path);
// The directory with a final "/" (an empty directory stays empty).
std::string toDirectoryPath(const std::string& directory);
// The directory <directory>/<name>/ (just <name>/ for an empty directory).
std::string getSubDirectoryPath(const std::string& directory, const std::string& name);
// The value resolved against the directory without touching the disk: an
// absolute value stands alone, a relative one is appended. "." parts are
// dropped; a value ending in a separator gives a directory path.
std::string resolvePath(const std::string& directory, const std::string& value);
// The input file as a compiler that runs in the directory is given it: as
// the build wrote it when that is a relative name not taken for an option
// (with each "\\" made the separator), so that the compiler's diagnostics and
// debug information name it as a compile of the build's own names it;
// otherwise resolved.
std::string inputAsWritten(const std::string& directory, const std::string& inputFile);

// True when the compiler argument's first three characters are exactly the
// three-character option (case-sensitive; shorter arguments never match).
bool argStartsWith(const std::string& arg, const char* prefix);

// Precompiled headers: true when an argument is "/Yc" or "-Yc" (creates), or
// either of those or "/Yu", "-Yu" (uses or creates), with or without a header
// name attached.
bool createsPrecompiledHeader(const std::vector<std::string>& args);
bool usesPrecompiledHeader(const std::vector<std::string>& args);

// --- Output directories -------------------------------------------------------
// The value placed below the directory: the root of an absolute value is
// dropped, "." parts are dropped and each ".." part becomes "_up_", so the result
// always lies below the directory. Creates the value's parent directory there
// (a bare file name creates nothing).
std::string createOutputPath(const std::string& directory, const std::string& value);
// <directory>/obj/<file name of name>; creates the obj directory.
// The build's directories that these helpers create are shared by the hook and the
// agent: they get mode 2770 whatever the umask.
std::string createDebugOutputPath(const std::string& directory, const std::string& name);
// Where a compile's object lies in the work folder: <directory>/obj/, then the
// folder of the input file as createOutputPath places it, then the object's
// file name (internal/x.cc.i and x.cc.i: obj/internal/x.obj and obj/x.obj), so
// that sources of one build that share a file name never share an object.
// Creates the folders.
std::string createObjectOutputPath(const std::string& directory, const std::string& inputFile,
                                   const std::string& objectName);
// Creates this one directory (not its parents); logs when that fails.
void createTemporaryOutputDirectory(const std::string& path);
// Creates the directory and its parents when missing (serialised process-wide);
// the exception of a failed creation passes to the caller.
void ensurePathExists(const std::string& path);
void ensurePathExists(const Poco::File& path);

// The object path named by the first argument starting with "/Fo" (its value as
// the compiler receives it), resolved against the directory; empty when no
// argument starts with "/Fo".
std::string getObjectOutputPathFromArgs(const std::vector<std::string>& args, const std::string& directory);

// The cl.exe of a build environment's variables: the first "Path" entry that
// holds one, else the one below "VCToolsInstallDir" for the host and target
// architectures (not tested for existence), else empty.
std::string findClExe(const std::map<std::string, std::string>& variables);

// A new random UUID in its 36-character lower-case text form.
std::string createUuid();
// True for the 36-character text form of a UUID (either letter case).
bool isUuidText(const std::string& text);

// Creates the directory (one level) and, where missing, the four MSBuild tracker
// files <baseName>.read.1.tlog, .write.1.tlog, -cl.read.1.tlog and
// -cl.write.1.tlog, each holding only the UTF-16LE byte-order mark. Existing files
// are not touched. Serialised process-wide.
void ensureTrackerTlogFiles(const std::string& directory, const std::string& baseName);
void ensureTrackerTlogFiles(const Poco::File& directory, const std::string& baseName);
} // namespace Quarn::Utils::Build

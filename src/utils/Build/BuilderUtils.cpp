/*
 * Turns compiler source names into object and pre-processed names, resolves and places build paths
 * below a job directory, finds cl.exe, makes and checks UUIDs, and creates shared directories and
 * MSBuild tracker files. The name conversions share findSuffix and convertSuffix, which search
 * only the file-name part and keep the rest of the path. Path work splits values at both
 * separators and rebuilds them with Poco::Path on top of directoryOf, whose result always names a
 * directory. ensurePathExists and ensureTrackerTlogFiles each hold their own process-wide mutex
 * while they check and create.
 */
#include "utils/Build/BuilderUtils.h"

#include "platform/FileSystem.h"
#include "utils/Build/BuildJobConstants.h"
#include "utils/File.h"
#include "utils/LoggedPath.h"
#include "utils/Logging.h"
#include "utils/RankedMutex.h"
#include "utils/StringUtils.h"

#include <Poco/Ascii.h>
#include <Poco/Exception.h>
#include <Poco/Format.h>
#include <Poco/Mutex.h>
#include <Poco/Path.h>
#include <Poco/UUIDGenerator.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace Quarn::Utils::Build
{
namespace T = BuildJobText;

namespace
{
// Two separate locks, so tracker-file creation and ensurePathExists never wait on each other.
RankedMutex trackerFilesMutex{LockOrder::LibraryLeaf};
RankedMutex pathCreationMutex{LockOrder::LibraryLeaf};

const char* const SEPARATORS = "/\\";

bool isSeparator(char c)
{
    return c == '/' || c == '\\';
}

std::string toLower(const std::string& text)
{
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) { return Poco::Ascii::toLower(c); });
    return lower;
}

// Position where the file-name part of a path starts.
std::string::size_type fileNameStart(const std::string& path)
{
    // For a/b\c.cpp the last separator is at 3, so the name starts at 4; a path without a
    // separator starts at 0.
    std::string::size_type separator = path.find_last_of(SEPARATORS);
    return separator == std::string::npos ? 0 : separator + 1;
}

// Finds, in the file-name part of the name, the last occurrence of the first of
// the suffixes that occurs at all (letter case ignored). Gives the position in
// the name and the suffix's length, or false.
bool findSuffix(const std::string& name, const std::vector<std::string>& suffixes,
                std::string::size_type& position, std::string::size_type& length)
{
    std::string::size_type start = fileNameStart(name);
    std::string fileName = toLower(name.substr(start));
    // Order matters: .cpp is tried before .c, which also occurs inside .cpp, so x.cpp matches the
    // four-character suffix. The match need not end the name: a.cpp.bak gives a.obj.bak.
    for (const std::string& suffix : suffixes)
    {
        std::string::size_type found = fileName.rfind(suffix);
        if (found != std::string::npos)
        {
            position = start + found;
            length = suffix.size();
            return true;
        }
    }
    return false;
}

const std::vector<std::string>& sourceSuffixes()
{
    static const std::vector<std::string> suffixes{".cpp", ".cxx", ".cc", ".c"};
    return suffixes;
}

const std::vector<std::string>& preProcSuffixes()
{
    // Each entry is a source suffix plus .i, which getSourceFileNameFromPreProcFileName relies on
    // when it drops the last two characters.
    static const std::vector<std::string> suffixes{".cpp.i", ".cxx.i", ".cc.i", ".c.i"};
    return suffixes;
}

// Replaces the found suffix of the name by what `replace` makes of it (the
// suffix as written in the name); `notFound` when no suffix occurs.
template <typename Replace>
std::string convertSuffix(const std::string& name, const std::vector<std::string>& suffixes,
                          const std::string& notFound, Replace replace)
{
    std::string::size_type position = 0;
    std::string::size_type length = 0;
    if (!findSuffix(name, suffixes, position, length))
        return notFound;
    // replace receives the suffix in its original letter case, so A.CPP becomes A.CPP.i in
    // getPreProcFileName.
    return name.substr(0, position) + replace(name.substr(position, length)) + name.substr(position + length);
}

// 64-bit FNV-1a of the text, as 16 hex digits.
std::string hashHex(const std::string& text)
{
    std::uint64_t hash = 14695981039346656037ull;
    for (const unsigned char c : text)
    {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    static const char digits[] = "0123456789abcdef";
    std::string hex(16, '0');
    // Fills from the right, taking the low four bits each round, so the digits read most
    // significant first and leading zeros are kept.
    for (int i = 15; i >= 0; --i, hash >>= 4)
        hex[static_cast<std::string::size_type>(i)] = digits[hash & 0xF];
    return hex;
}

// A pre-processed file name that is too long: its start, cut before a UTF-8
// sequence, then "~", the hash of the whole name and the rest from its suffix on.
std::string shortenedPreProcFileName(const std::string& fileName)
{
    std::string::size_type position = 0;
    std::string::size_type length = 0;
    // Only getPreProcFileName calls this, after appending .i to a source suffix, so a
    // pre-processed suffix is always found and position marks where it starts.
    findSuffix(fileName, preProcSuffixes(), position, length);
    const std::string tail = "~" + hashHex(fileName) + fileName.substr(position);
    // When the tail alone reaches the limit there is no room for any start, and the long name is
    // returned as it is.
    if (tail.size() >= kMaxFileNameBytes)
        return fileName;
    // Example: with suffix .cpp.i the tail is 1 + 16 + 6 = 23 bytes, so at most 255 - 23 = 232
    // bytes of the start are kept; min keeps the cut at or before the suffix.
    std::string::size_type cut = std::min(position, kMaxFileNameBytes - tail.size());
    // Moves back over UTF-8 continuation bytes (top bits 10) so the cut lands on the first byte of
    // a character; at position the byte is the suffix's dot, so no step is taken there.
    while (cut > 0 && (static_cast<unsigned char>(fileName[cut]) & 0xC0) == 0x80)
        --cut;
    return fileName.substr(0, cut) + tail;
}

std::vector<std::string> splitPath(const std::string& path)
{
    std::vector<std::string> parts;
    // Empty parts are dropped, so a//b/ gives a and b and a leading separator leaves no trace;
    // resolvePath checks isAbsolutePath on the original value, createOutputPath drops the root.
    splitString(path, SEPARATORS, SPLIT_IGNORE_EMPTY, parts);
    return parts;
}

Poco::Path directoryOf(const std::string& directory)
{
    Poco::Path path(directory);
    path.makeDirectory();
    return path;
}

// The paths hold the names a build or a peer chose: logged as such names are.
void logCreationFailure(const char* format, const std::string& path)
{
    QUARN_LOG_ERROR(format, escapedPathForLog(path));
}

void logDebug(const char* format, const std::string& path)
{
    QUARN_LOG_DEBUG(format, escapedPathForLog(path));
}

// The build's work directories are shared by the hook (the building user) and the
// agent (the service account): made 2770 whatever the umask.
bool createWorkDirectories(const std::string& path)
{
    return Platform::createSharedDirectories(path) == 0;
}
} // namespace

std::string getObjFileName(const std::string& sourceFileName)
{
    return convertSuffix(sourceFileName, sourceSuffixes(), "",
                         [](const std::string&) { return std::string(".obj"); });
}

std::string getPreProcFileName(const std::string& sourceFileName)
{
    const std::string name = convertSuffix(sourceFileName, sourceSuffixes(), "",
                                           [](const std::string& suffix) { return suffix + ".i"; });
    const std::string::size_type start = fileNameStart(name);
    // Only the file-name part is measured against the limit; long directory parts are kept
    // unchanged, and an empty result (no source suffix) passes here untouched.
    if (name.size() - start <= kMaxFileNameBytes)
        return name;
    return name.substr(0, start) + shortenedPreProcFileName(name.substr(start));
}

std::string getSourceFileNameFromPreProcFileName(const std::string& preProcFileName)
{
    return convertSuffix(preProcFileName, preProcSuffixes(), preProcFileName,
                         [](const std::string& suffix) { return suffix.substr(0, suffix.size() - 2); });
}

std::string getObjFileNameFromPreProcFileName(const std::string& preProcFileName)
{
    return convertSuffix(preProcFileName, preProcSuffixes(), "",
                         [](const std::string&) { return std::string(".obj"); });
}

namespace
{
bool hasOptionPrefix(const std::vector<std::string>& args, const std::vector<const char*>& names)
{
    for (const std::string& arg : args)
        for (const char* name : names)
            if (arg.size() >= 3 && (arg[0] == '/' || arg[0] == '-') && arg.compare(1, 2, name) == 0)
                return true;
    return false;
}
} // namespace

bool createsPrecompiledHeader(const std::vector<std::string>& args)
{
    return hasOptionPrefix(args, {T::OPTION_CREATE_PCH});
}

bool usesPrecompiledHeader(const std::vector<std::string>& args)
{
    return hasOptionPrefix(args, {T::OPTION_CREATE_PCH, T::OPTION_USE_PCH});
}

bool argStartsWith(const std::string& arg, const char* prefix)
{
    return arg.size() >= 3 && arg.compare(0, 3, prefix) == 0;
}

std::string getFileNamePart(const std::string& path)
{
    return path.substr(fileNameStart(path));
}

bool isAbsolutePath(const std::string& path)
{
    // Only a leading separator counts: C:\x starts with a letter and is taken as relative.
    return !path.empty() && isSeparator(path.front());
}

std::string toDirectoryPath(const std::string& directory)
{
    return directoryOf(directory).toString();
}

std::string getSubDirectoryPath(const std::string& directory, const std::string& name)
{
    Poco::Path path = directoryOf(directory);
    path.pushDirectory(name);
    return path.toString();
}

std::string inputAsWritten(const std::string& directory, const std::string& inputFile)
{
    // An empty, absolute or dash-led name is resolved against the directory; a relative name
    // starting with - would otherwise reach the compiler looking like an option.
    if (inputFile.empty() || isAbsolutePath(inputFile) || inputFile[0] == '-')
        return resolvePath(directory, inputFile);
    // The build's "\\" stands for the separator the compiler reads here.
    std::string written = inputFile;
    std::replace(written.begin(), written.end(), '\\', '/');
    return written;
}

std::string resolvePath(const std::string& directory, const std::string& value)
{
    std::vector<std::string> parts = splitPath(value);
    parts.erase(std::remove(parts.begin(), parts.end(), "."), parts.end());
    std::string fileName;
    // A value ending in a separator names a directory, so nothing is split off as file name:
    // resolvePath of /w/ and sub\a.obj gives /w/sub/a.obj, of /w/ and out/ gives /w/out/.
    if (!parts.empty() && !isSeparator(value.back()))
    {
        fileName = parts.back();
        parts.pop_back();
    }
    Poco::Path path = isAbsolutePath(value) ? Poco::Path("/") : directoryOf(directory);
    for (const std::string& part : parts)
        path.pushDirectory(part);
    path.setFileName(fileName);
    return path.toString();
}

std::string createOutputPath(const std::string& directory, const std::string& value)
{
    std::vector<std::string> parts = splitPath(value);
    for (std::string& part : parts)
        if (part == "..")
            part = T::PARENT_DIRECTORY_STAND_IN;
    parts.erase(std::remove(parts.begin(), parts.end(), "."), parts.end());

    bool namesDirectory = value.empty() || isSeparator(value.back());
    std::string fileName;
    if (!parts.empty() && !namesDirectory)
        fileName = parts.back();
    // The parent of the value: without its file name, or, for a value naming a
    // directory, without its last directory.
    if (!parts.empty())
        parts.pop_back();

    Poco::Path path = directoryOf(directory);
    // createOutputPath of /w/ and ../x/a.obj creates /w/_up_/x/ and returns /w/_up_/x/a.obj; a
    // bare a.obj skips creation and gives /w/a.obj; an empty value creates /w/ itself and returns
    // it.
    if (!parts.empty() || namesDirectory)
    {
        for (const std::string& part : parts)
            path.pushDirectory(part);
        // A creation failure is only logged, and the path is returned all the same.
        if (!createWorkDirectories(path.toString()))
            logCreationFailure(T::LOG_CREATE_OUTPUT_DIRECTORY_FAILED, path.toString());
    }
    path.setFileName(fileName);
    return path.toString();
}

std::string createDebugOutputPath(const std::string& directory, const std::string& name)
{
    Poco::Path path = directoryOf(directory);
    path.pushDirectory(T::DEBUG_OUTPUT_DIRECTORY);
    if (!createWorkDirectories(path.toString()))
        logCreationFailure(T::LOG_CREATE_DEBUG_DIRECTORY_FAILED, path.toString());
    path.setFileName(getFileNamePart(name));
    return path.toString();
}

std::string createObjectOutputPath(const std::string& directory, const std::string& inputFile,
                                   const std::string& objectName)
{
    const std::string flat = createDebugOutputPath(directory, objectName);
    // Example: directory /w/, input internal\x.cc.i, object x.obj: flat is /w/obj/x.obj, its
    // parent /w/obj/, and createOutputPath places internal\x.obj there as /w/obj/internal/x.obj.
    // An input without a separator keeps the flat path.
    const std::string::size_type separator = inputFile.find_last_of(SEPARATORS);
    if (separator == std::string::npos)
        return flat;
    return createOutputPath(Poco::Path(flat).parent().toString(),
                            inputFile.substr(0, separator + 1) + getFileNamePart(objectName));
}

void createTemporaryOutputDirectory(const std::string& path)
{
    // Only a non-zero return counts as failure; it is logged, not thrown.
    if (Platform::createSharedDirectory(path) != 0)
        logCreationFailure(T::LOG_CREATE_TEMPORARY_DIRECTORY_FAILED, path);
}

void ensurePathExists(const std::string& path)
{
    ensurePathExists(Poco::File(path));
}

void ensurePathExists(const Poco::File& path)
{
    // Holding the lock across the exists check and the creation keeps threads of this process from
    // racing to create the same tree.
    RankedMutex::ScopedLock lock(pathCreationMutex);
    if (!path.exists())
    {
        const int error = Platform::createSharedDirectories(path.path());
        if (error != 0)
        {
            // handleLastError maps errno to the matching Poco file exception and throws it, so the
            // debug line below runs only after a successful creation.
            errno = error;
            Poco::File::handleLastError(path.path());
        }
        logDebug(T::LOG_PATH_CREATED, path.path());
    }
}

std::string getObjectOutputPathFromArgs(const std::vector<std::string>& args, const std::string& directory)
{
    for (const std::string& arg : args)
    {
        if (!argStartsWith(arg, T::ARG_OBJECT_OUTPUT))
            continue;
        return resolvePath(directory, arg.substr(3));
    }
    return "";
}

std::string findClExe(const std::map<std::string, std::string>& variables)
{
    auto pathEntry = variables.find(T::ENV_PATH);
    if (pathEntry != variables.end())
    {
        std::vector<std::string> entries;
        // Path entries are split at semicolons, trimmed, and empties dropped; the first entry
        // whose directory holds the file on disk wins.
        splitString(pathEntry->second, ";", SPLIT_IGNORE_EMPTY | SPLIT_TRIM, entries);
        for (const std::string& entry : entries)
        {
            Poco::Path candidate = directoryOf(entry);
            candidate.setFileName(T::CL_EXE);
            if (Poco::File(candidate).exists())
                return candidate.toString();
        }
    }
    auto toolsDirectory = variables.find(T::ENV_VC_TOOLS_INSTALL_DIR);
    if (toolsDirectory == variables.end())
        return "";
    // A missing variable reads as empty, so a missing host architecture still yields a Host
    // directory.
    auto valueOf = [&variables](const char* name)
    {
        auto found = variables.find(name);
        return found == variables.end() ? std::string() : found->second;
    };
    Poco::Path clExe = directoryOf(toolsDirectory->second);
    clExe.pushDirectory("bin");
    clExe.pushDirectory("Host" + valueOf(T::ENV_HOST_ARCH));
    clExe.pushDirectory(valueOf(T::ENV_TARGET_ARCH));
    clExe.setFileName(T::CL_EXE);
    return clExe.toString();
}

std::string createUuid()
{
    return Poco::UUIDGenerator().createRandom().toString();
}

bool isUuidText(const std::string& text)
{
    if (text.size() != 36)
        return false;
    for (std::string::size_type i = 0; i < text.size(); ++i)
    {
        // Hyphens must stand at 8, 13, 18 and 23, the 8-4-4-4-12 grouping, and every other
        // character must be a hex digit of either case.
        bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen ? text[i] != '-' : !Poco::Ascii::isHexDigit(text[i]))
            return false;
    }
    return true;
}

void ensureTrackerTlogFiles(const std::string& directory, const std::string& baseName)
{
    RankedMutex::ScopedLock lock(trackerFilesMutex);
    // A failed directory creation is only logged; the file writes below then decide whether the
    // call throws.
    if (!createDirectory(directory))
        logCreationFailure(T::LOG_TRACKER_DIRECTORY_FAILED, directory);

    struct TrackerFile
    {
        const char* suffix;
        const char* createdLine;
    };
    static const TrackerFile files[] = {{T::TLOG_READ, T::LOG_TRACKER_READ_CREATED},
                                        {T::TLOG_WRITE, T::LOG_TRACKER_WRITE_CREATED},
                                        {T::TLOG_CL_READ, T::LOG_TRACKER_READ_CREATED},
                                        {T::TLOG_CL_WRITE, T::LOG_TRACKER_WRITE_CREATED}};
    static const std::string byteOrderMark("\xFF\xFE", 2);
    for (const TrackerFile& file : files)
    {
        Poco::Path path = directoryOf(directory);
        path.setFileName(baseName + file.suffix);
        Poco::File tracker(path);
        if (tracker.exists())
            continue;
        // A failed write is accepted when the file exists afterwards, as when another process
        // created it in between; the lock covers only this process.
        if (writeNewFile(tracker, byteOrderMark))
            logDebug(file.createdLine, path.toString());
        else if (!tracker.exists())
            throw Poco::CreateFileException(path.toString());
    }
}

void ensureTrackerTlogFiles(const Poco::File& directory, const std::string& baseName)
{
    ensureTrackerTlogFiles(directory.path(), baseName);
}
} // namespace Quarn::Utils::Build

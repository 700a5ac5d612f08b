/*
 * File and directory helpers for the rest of the program: copying, creating, reading, writing,
 * removing and waiting on files. Every file copy runs through copyDescriptorToTemporary, which
 * fills a new file beside the target and closes both descriptors; the caller then renames it over
 * the target or links it in without replacing. Failures inside the copy path are raised as POCO
 * file exceptions from errno through Poco::File::handleLastError, and the public functions catch
 * them to log, set a reason or return false. Retries share retryFileOperation, and readUtf16File
 * and readLines build on readFile.
 */
#include "utils/File.h"

#include "platform/ExecutableVersion.h"
#include "platform/FileReplace.h"
#include "platform/FileSystem.h"
#include "utils/FoundationTexts.h"
#include "utils/LoggedPath.h"
#include "utils/Logging.h"
#include "utils/PeerText.h"
#include "utils/Version.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/Exception.h>
#include <Poco/Format.h>
#include <Poco/Glob.h>
#include <Poco/Thread.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace Quarn::Utils
{
namespace
{
// The result is ignored: it only drops a temporary after another failure, whose error is the one
// reported.
void removeQuietly(const std::string& path)
{
    ::unlink(path.c_str());
}

// On failure errno is the one left by write, which callers read right after.
bool writeAll(int fd, const std::string& text)
{
    const char* data = text.data();
    size_t left = text.size();
    while (left > 0)
    {
        // A write may take fewer bytes than asked: of 100 bytes, 60 written leaves 40 for the next
        // pass.
        ssize_t written = ::write(fd, data, left);
        if (written < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        left -= static_cast<size_t>(written);
    }
    return true;
}

// Copies what the open descriptor reads (at most `maxBytes`) into a new file
// beside the target (a name that cannot be guessed, created exclusively),
// created with the source's permission bits; closes the descriptor. Returns its
// path; throws POCO's file exception for `source` (nothing left behind) on failure.
std::string copyDescriptorToTemporary(int in, const std::string& source, const std::string& target,
                                      unsigned long long maxBytes = ~0ull)
{
    struct stat st;
    std::string temporary;
    // A failed fstat gives -1 with its own errno. The mask keeps only the rwx bits, dropping
    // setuid, setgid and sticky.
    const int out =
        ::fstat(in, &st) == 0
            ? Platform::createTemporaryFileBeside(target, static_cast<int>(st.st_mode & 0777), temporary)
            : -1;
    if (out < 0)
    {
        // close may change errno, and handleLastError reads errno, so the first error is saved and
        // restored.
        const int error = errno;
        ::close(in);
        errno = error;
        Poco::File::handleLastError(target);
    }
    // Zero on success, otherwise an errno value.
    int error = Platform::copyDescriptor(in, out, maxBytes);
    ::close(in);
    // A failed close of the copy can be a delayed write error; it counts only when the copy itself
    // succeeded, so the first error is kept.
    if (::close(out) != 0 && error == 0)
        error = errno;
    if (error != 0)
    {
        removeQuietly(temporary);
        errno = error;
        // Errors while writing or closing the copy are also reported under the source's name.
        Poco::File::handleLastError(source);
    }
    return temporary;
}

// Copies the source into a new file beside the target; see copyDescriptorToTemporary.
std::string copyToTemporary(const std::string& source, const std::string& target)
{
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        Poco::File::handleLastError(source);
    return copyDescriptorToTemporary(in, source, target);
}

// Copies a regular file under a temporary name beside the destination and moves
// it into place. Throws POCO's file exceptions.
void copyIntoPlace(const std::string& source, const std::string& destination, bool failOnOverwrite)
{
    Poco::File sourceFile(source);
    // A directory is copied by POCO directly, without a temporary.
    if (sourceFile.isDirectory())
    {
        sourceFile.copyTo(destination, failOnOverwrite ? Poco::File::OPT_FAIL_ON_OVERWRITE : 0);
        return;
    }
    Poco::Path targetPath(destination);
    Poco::File destinationFile(destination);
    // Into an existing directory the file keeps its name: source "a/b.o" and destination "out"
    // give target "out/b.o".
    if (destinationFile.exists() && destinationFile.isDirectory())
    {
        targetPath.makeDirectory();
        targetPath.setFileName(Poco::Path(source).getFileName());
    }
    std::string target = targetPath.toString();
    // This check comes before any copying; moveIntoPlaceWithoutReplacing refuses again at move
    // time if a file appeared since.
    if (failOnOverwrite && Poco::File(target).exists())
        throw Poco::FileExistsException(target);

    std::string temporary = copyToTemporary(source, target);
    try
    {
        if (failOnOverwrite)
        {
            int error = Platform::moveIntoPlaceWithoutReplacing(temporary, target);
            if (error != 0)
            {
                errno = error;
                Poco::File::handleLastError(target);
            }
        }
        else
        {
            // renameTo replaces an existing target.
            Poco::File(temporary).renameTo(target);
        }
    }
    catch (...)
    {
        // Any failure of the move drops the temporary, so nothing is left beside the target.
        removeQuietly(temporary);
        throw;
    }
}

// Calls `attempt` (which reports failure through errno) until it succeeds, up to
// `attempts` times with a pause between; stops at once on a lasting error.
template <typename Attempt> bool retryFileOperation(int attempts, int pauseMilliseconds, Attempt attempt)
{
    // Zero or negative attempts still make one attempt.
    attempts = std::max(attempts, 1);
    for (int n = 1; n <= attempts; ++n)
    {
        if (attempt())
            return true;
        // errno is read right after the failed attempt, before anything else can change it.
        if (Platform::isLastingFileError(errno))
            return false;
        // No pause follows the last attempt.
        if (n < attempts && pauseMilliseconds > 0)
            Poco::Thread::sleep(pauseMilliseconds);
    }
    return false;
}

// A copy's paths may hold names a peer or a build chose (an object named after
// its source): the line shows them, and the text that names them, escaped.
void logCopyFailed(const std::string& source, const std::string& destination, const Poco::Exception& e)
{
    // The class name is turned into std::string because a %s placeholder takes only that type.
    QUARN_LOG_ERROR(Texts::FILE_COPY_FAILED, escapedPathForLog(source), escapedPathForLog(destination),
                    std::string(e.className()),
                    loggedExceptionText(e.displayText(), ExceptionTextOrigin::MayHoldPeerText));
}
} // namespace

void globFiles(const std::string& pattern, std::set<std::string>& paths)
{
    Poco::Glob::glob(pattern, paths);
}

std::string getSpecialFolderPath(Platform::ShellFolder folder)
{
    return Platform::getShellFolderPath(folder);
}

std::string getCommonAppDataPath()
{
    return getSpecialFolderPath(Platform::ShellFolder::CommonAppData);
}

std::string getProgramFilesX86Path()
{
    return getSpecialFolderPath(Platform::ShellFolder::ProgramFilesX86);
}

bool copyFile(const std::string& source, const std::string& destination, int options)
{
    try
    {
        // Only the fail-on-overwrite bit of the options is looked at.
        copyIntoPlace(source, destination, (options & Poco::File::OPT_FAIL_ON_OVERWRITE) != 0);
        return true;
    }
    catch (const Poco::FileException& e)
    {
        logCopyFailed(source, destination, e);
        return false;
    }
}

bool copyRegularFileWithoutLinks(const std::string& source, const std::string& destination,
                                 std::string& reason)
{
    // Non-blocking, so that a pipe planted at the name cannot hold the open.
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    // With O_NOFOLLOW a link at the final name fails the open instead of being followed.
    if (in < 0)
    {
        reason = std::strerror(errno);
        return false;
    }
    struct stat st;
    // Directories, pipes and devices opened this way are refused here.
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode))
    {
        reason = Texts::FILE_NOT_REGULAR;
        ::close(in);
        return false;
    }
    try
    {
        // The destination stands as both the name in errors and the target. The descriptor is
        // closed inside, on every path.
        const std::string temporary = copyDescriptorToTemporary(in, destination, destination);
        try
        {
            // renameTo replaces whatever file is at the destination.
            Poco::File(temporary).renameTo(destination);
        }
        catch (...)
        {
            removeQuietly(temporary);
            throw;
        }
        return true;
    }
    catch (const Poco::Exception& e)
    {
        // Any POCO exception becomes the reason, not only file errors.
        reason = e.displayText();
        return false;
    }
}

bool copyFile(const char* source, const char* destination, int options)
{
    return copyFile(std::string(source), std::string(destination), options);
}

bool copyRegularFileToTemporaryFile(const std::string& source, const std::string& target,
                                    unsigned long long maxBytes, std::string& temporary)
{
    try
    {
        // Cleared first, so on failure the caller sees an empty name.
        temporary.clear();
        // A refused source gives -1 with errno set, turned into an exception on the next line.
        const int in = Platform::openRegularFileForReading(source, maxBytes);
        if (in < 0)
            Poco::File::handleLastError(source);
        // The same limit is passed on, so at most maxBytes are written even if the file grew after
        // it was opened.
        temporary = copyDescriptorToTemporary(in, source, target, maxBytes);
        return true;
    }
    catch (const Poco::IOException& e)
    {
        logCopyFailed(source, target, e);
        return false;
    }
}

bool createDirectories(const std::string& path)
{
    try
    {
        Poco::File directory(path);
        // An existing directory gives true without any call; any exception from POCO gives false.
        if (!directory.exists())
            directory.createDirectories();
        return true;
    }
    catch (...)
    {
        return false;
    }
}

bool createDirectories(const Poco::Path& path)
{
    return createDirectories(path.toString());
}

bool createDirectory(const std::string& path)
{
    try
    {
        Poco::File directory(path);
        if (directory.exists())
            return true;
        return directory.createDirectory();
    }
    catch (...)
    {
        return false;
    }
}

bool createDirectory(const Poco::Path& path)
{
    return createDirectory(path.toString());
}

bool deleteFile(const std::string& path, int attempts, int pauseMilliseconds)
{
    // Success also when the file is already gone, so a removal that raced with another process
    // still counts.
    return retryFileOperation(attempts, pauseMilliseconds,
                              [&] { return ::remove(path.c_str()) == 0 || errno == ENOENT; });
}

std::string getCurrentDirectory()
{
    std::string directory;
    getCurrentDirectory(directory);
    return directory;
}

void getCurrentDirectory(std::string& directory)
{
    std::vector<char> buffer(4096);
    // The buffer doubles only on ERANGE: 4096, 8192 and so on up to 2 MiB, the last size tried.
    // Any other error leaves the output unchanged.
    while (::getcwd(buffer.data(), buffer.size()) == nullptr)
    {
        if (errno != ERANGE || buffer.size() > (1u << 20))
            return;
        buffer.resize(buffer.size() * 2);
    }
    directory = buffer.data();
}

bool readFile(const std::string& path, std::string& content)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::string bytes;
    // Sized once for what the file holds now (a pre-processed file is
    // megabytes): the loop still reads to the end, whatever the file became.
    std::error_code error;
    // When the size cannot be had, for example for a pipe, no room is reserved and reading goes
    // on.
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (!error && size <= bytes.max_size())
        bytes.reserve(static_cast<size_t>(size));
    char buffer[65536];
    // The last, short read fails but still has a count, so it is appended; the loop ends on a read
    // of zero bytes.
    while (in.read(buffer, sizeof(buffer)) || in.gcount() > 0)
        bytes.append(buffer, static_cast<size_t>(in.gcount()));
    // Only bad() is a read error; the fail and eof bits are the normal end of the file.
    if (in.bad())
        return false;
    // The swap happens only on success, which keeps the output unchanged on failure.
    content.swap(bytes);
    return true;
}

bool readUtf16File(const std::string& path, Poco::UTF16String& text)
{
    std::string bytes;
    if (!readFile(path, bytes))
        return false;
    // The first two bytes are skipped as they stand, without checking their value.
    if (bytes.size() <= 2)
        return true;
    Poco::UTF16String units;
    units.reserve((bytes.size() - 2) / 2);
    // An odd last byte is dropped: 7 bytes give the units at offsets 2 and 4.
    for (size_t i = 2; i + 1 < bytes.size(); i += 2)
    {
        auto low = static_cast<unsigned char>(bytes[i]);
        auto high = static_cast<unsigned char>(bytes[i + 1]);
        // Low byte first: the bytes 0x41 0x00 give 0x0041.
        units.push_back(static_cast<Poco::UTF16Char>(low | (high << 8)));
    }
    text.swap(units);
    return true;
}

bool readLines(const std::string& path, std::vector<std::string>& lines)
{
    std::string bytes;
    if (!readFile(path, bytes))
        return false;
    std::string::size_type start = 0;
    // A final line feed adds no empty line: "a\n\nb\n" gives "a", "" and "b". An empty file adds
    // nothing and still gives true.
    while (start < bytes.size())
    {
        std::string::size_type end = bytes.find('\n', start);
        if (end == std::string::npos)
            end = bytes.size();
        lines.push_back(bytes.substr(start, end - start));
        start = end + 1;
    }
    return true;
}

bool getFileVersion(const std::string& path, std::string& version)
{
    std::array<unsigned, 4> numbers{};
    if (!Platform::readExecutableVersion(path, numbers))
        return false;
    // Only reached when all four numbers were read.
    version = Version(numbers[0], numbers[1], numbers[2], numbers[3]).toString();
    return true;
}

bool isDirectoryEmpty(const Poco::File& directory)
{
    if (!directory.exists())
        return false;
    Poco::DirectoryIterator it(directory);
    // A default-constructed iterator is the end, so equality means the first read found no entry.
    return it == Poco::DirectoryIterator();
}

bool waitUntilWritable(const std::string& path, int attempts, int pauseMilliseconds)
{
    // Readability comes first: a file that is not there is not held by anyone,
    // so there is nothing to wait for.
    if (::access(path.c_str(), F_OK) != 0 && errno == ENOENT)
        return false;
    return retryFileOperation(attempts, pauseMilliseconds,
                              [&]
                              {
                                  // "r+b" needs read and write access and neither creates nor
                                  // truncates the file.
                                  FILE* file = std::fopen(path.c_str(), "r+b");
                                  if (file == nullptr)
                                      return false;
                                  std::fclose(file);
                                  return true;
                              });
}

bool writeNewFile(const Poco::File& file, const std::string& text, int mode)
{
    const std::string& target = file.path();
    // This check comes before any writing; the move later refuses to replace a file that appeared
    // meanwhile.
    if (file.exists())
        return false;
    std::string temporary;
    int fd = Platform::createTemporaryFileBeside(target, mode != 0 ? mode : 0666, temporary);
    if (fd < 0)
    {
        QUARN_LOG_ERROR(Texts::FILE_WRITE_FAILED, target, std::string(std::strerror(errno)));
        return false;
    }
    // fchmod runs only after a full write, and the mode it sets is not reduced by the umask.
    bool written = writeAll(fd, text) && (mode == 0 || ::fchmod(fd, static_cast<mode_t>(mode)) == 0);
    // Saved before close can overwrite errno.
    int writeError = errno;
    if (::close(fd) != 0 && written)
    {
        written = false;
        writeError = errno;
    }
    // When writing failed, the move is skipped and the write error is the one reported.
    int error = written ? Platform::moveIntoPlaceWithoutReplacing(temporary, target) : writeError;
    if (error == 0)
        return true;
    removeQuietly(temporary);
    // A file that appeared meanwhile is the normal "exists" case.
    if (error != EEXIST)
    {
        QUARN_LOG_ERROR(Texts::FILE_WRITE_FAILED, target, std::string(std::strerror(error)));
    }
    return false;
}

bool replaceFile(const std::string& path, const std::string& content, int mode)
{
    // With umask 022, mode 0 gives 0644.
    const int newFileMode = mode != 0 ? mode : (0666 & ~Platform::currentUmask());
    // A link planted at the name is removed (never followed), so the new file takes its place.
    struct stat entry;
    // lstat does not follow the link, and unlink removes the link itself, not the file it names.
    if (::lstat(path.c_str(), &entry) == 0 && S_ISLNK(entry.st_mode))
        ::unlink(path.c_str());
    const int error = Platform::replaceFileContent(path, content, newFileMode);
    if (error != 0)
    {
        QUARN_LOG_ERROR(Texts::FILE_REPLACE_FAILED, path, std::string(std::strerror(error)));
    }
    return error == 0;
}
bool fileExists(const std::string& path)
{
    try
    {
        // exists may throw, for example on an invalid path; the catch gives false.
        return Poco::File(path).exists();
    }
    catch (const Poco::Exception&)
    {
        return false;
    }
}
} // namespace Quarn::Utils

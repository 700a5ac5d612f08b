#include "utils/File.h"

#include "platform/ExecutableVersion.h"
#include "platform/FileSystem.h"
#include "utils/FoundationTexts.h"
#include "utils/Version.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/Exception.h>
#include <Poco/Format.h>
#include <Poco/Glob.h>
#include <Poco/Logger.h>
#include <Poco/Process.h>
#include <Poco/Thread.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace Quarn::Utils
{
namespace
{
// A unique name beside the target, hidden from globs of the directory.
std::string temporarySibling(const std::string& target)
{
    static std::atomic<unsigned> counter{0};
    Poco::Path path(target);
    path.setFileName(
        Poco::format(".%s.%d.%u.tmp", path.getFileName(), static_cast<int>(Poco::Process::id()), counter++));
    return path.toString();
}

void removeQuietly(const std::string& path)
{
    ::unlink(path.c_str());
}

bool writeAll(int fd, const std::string& text)
{
    const char* data = text.data();
    size_t left = text.size();
    while (left > 0)
    {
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

// Copies a regular file under a temporary name beside the destination and moves
// it into place. Throws POCO's file exceptions.
void copyIntoPlace(const std::string& source, const std::string& destination, bool failOnOverwrite)
{
    Poco::File sourceFile(source);
    if (sourceFile.isDirectory())
    {
        sourceFile.copyTo(destination, failOnOverwrite ? Poco::File::OPT_FAIL_ON_OVERWRITE : 0);
        return;
    }
    Poco::Path targetPath(destination);
    Poco::File destinationFile(destination);
    if (destinationFile.exists() && destinationFile.isDirectory())
    {
        targetPath.makeDirectory();
        targetPath.setFileName(Poco::Path(source).getFileName());
    }
    std::string target = targetPath.toString();
    if (failOnOverwrite && Poco::File(target).exists())
        throw Poco::FileExistsException(target);

    std::string temporary = temporarySibling(target);
    try
    {
        sourceFile.copyTo(temporary);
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
            Poco::File(temporary).renameTo(target);
        }
    }
    catch (...)
    {
        removeQuietly(temporary);
        throw;
    }
}

// Calls `attempt` (which reports failure through errno) until it succeeds, up to
// `attempts` times with a pause between; stops at once on a lasting error.
template <typename Attempt> bool retryFileOperation(int attempts, int pauseMilliseconds, Attempt attempt)
{
    attempts = std::max(attempts, 1);
    for (int n = 1; n <= attempts; ++n)
    {
        if (attempt())
            return true;
        if (Platform::isLastingFileError(errno))
            return false;
        if (n < attempts && pauseMilliseconds > 0)
            Poco::Thread::sleep(pauseMilliseconds);
    }
    return false;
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
        copyIntoPlace(source, destination, (options & Poco::File::OPT_FAIL_ON_OVERWRITE) != 0);
        return true;
    }
    catch (const Poco::FileException& e)
    {
        poco_error_f(Poco::Logger::root(), Texts::FILE_COPY_FAILED, source, destination,
                     std::string(e.className()), e.displayText());
        return false;
    }
}

bool copyFile(const char* source, const char* destination, int options)
{
    return copyFile(std::string(source), std::string(destination), options);
}

bool createDirectories(const std::string& path)
{
    try
    {
        Poco::File directory(path);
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
    char buffer[8192];
    while (in.read(buffer, sizeof(buffer)) || in.gcount() > 0)
        bytes.append(buffer, static_cast<size_t>(in.gcount()));
    if (in.bad())
        return false;
    content.swap(bytes);
    return true;
}

bool readUtf16File(const std::string& path, Poco::UTF16String& text)
{
    std::string bytes;
    if (!readFile(path, bytes))
        return false;
    if (bytes.size() <= 2)
        return true;
    Poco::UTF16String units;
    units.reserve((bytes.size() - 2) / 2);
    for (size_t i = 2; i + 1 < bytes.size(); i += 2)
    {
        auto low = static_cast<unsigned char>(bytes[i]);
        auto high = static_cast<unsigned char>(bytes[i + 1]);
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
    version = Version(numbers[0], numbers[1], numbers[2], numbers[3]).toString();
    return true;
}

bool isDirectoryEmpty(const Poco::File& directory)
{
    if (!directory.exists())
        return false;
    Poco::DirectoryIterator it(directory);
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
    if (file.exists())
        return false;
    std::string temporary = temporarySibling(target);
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                    mode != 0 ? static_cast<mode_t>(mode) : 0666);
    if (fd < 0)
    {
        poco_error_f(Poco::Logger::root(), Texts::FILE_WRITE_FAILED, target,
                     std::string(std::strerror(errno)));
        return false;
    }
    bool written = writeAll(fd, text) && (mode == 0 || ::fchmod(fd, static_cast<mode_t>(mode)) == 0);
    int writeError = errno;
    if (::close(fd) != 0 && written)
    {
        written = false;
        writeError = errno;
    }
    int error = written ? Platform::moveIntoPlaceWithoutReplacing(temporary, target) : writeError;
    if (error == 0)
        return true;
    removeQuietly(temporary);
    // A file that appeared meanwhile is the normal "exists" case.
    if (error != EEXIST)
    {
        poco_error_f(Poco::Logger::root(), Texts::FILE_WRITE_FAILED, target,
                     std::string(std::strerror(error)));
    }
    return false;
}
} // namespace Quarn::Utils

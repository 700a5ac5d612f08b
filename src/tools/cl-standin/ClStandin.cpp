/*
 * Runs clang-cl in place of cl.exe. run finds the compiler on PATH, expands @response files, maps
 * the options with ClOptionMapping, prints each source's file name, and starts the compiler with a
 * --target chosen by targetOf. runCompiler gives the child one pipe for both standard output and
 * error, copies that pipe through CrLfLines to standard output, and turns the wait status into an
 * exit code.
 */
#include "ClStandin.h"

#include "ClOptionMapping.h"
#include "ClStandinTexts.h"
#include "CrLfLines.h"
#include "platform/ClangClLocator.h"
#include "platform/ProcessCommandLine.h"

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>

extern char** environ;

namespace Quarn::Tools
{
namespace
{
namespace Texts = ClStandinTexts;

const size_t kReadSize = 65536;
// Exit code when clang-cl is not found or cannot be started.
const int kNotStarted = 2;

// Writes all of the text to standard output; false when it cannot.
bool writeOut(const std::string& text)
{
    // A write may take only part of the text, so the loop resumes where it stopped; EINTR retries,
    // and a return of 0 counts as failure so the loop cannot spin.
    size_t written = 0;
    while (written < text.size())
    {
        const ssize_t count = ::write(STDOUT_FILENO, text.data() + written, text.size() - written);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        written += static_cast<size_t>(count);
    }
    return true;
}

std::string lastComponent(const std::string& path)
{
    const std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Example: "bin/x86/cl.exe" gives "bin/x86", "/cl.exe" gives "/", and "cl.exe" gives ".".
std::string folderOf(const std::string& path)
{
    const std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The copy of the pipe's contents to standard output, converted as it comes.
void copyConverted(int pipe)
{
    CrLfLines lines;
    std::string buffer(kReadSize, '\0');
    for (;;)
    {
        const ssize_t count = ::read(pipe, &buffer[0], buffer.size());
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        // Each chunk is written as soon as it is converted, so diagnostics appear while the
        // compiler runs; CRs at a chunk's end wait inside lines for the next chunk.
        writeOut(lines.convert(buffer.data(), static_cast<size_t>(count)));
    }
    writeOut(lines.finish());
}
// Appends the code point as UTF-8.
void appendUtf8(std::string& text, unsigned codePoint)
{
    // Example: U+00E9 takes the two-byte branch, 0xC0|3 and 0x80|0x29, giving C3 A9.
    if (codePoint < 0x80)
        text += static_cast<char>(codePoint);
    else if (codePoint < 0x800)
    {
        text += static_cast<char>(0xC0 | (codePoint >> 6));
        text += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
    else if (codePoint < 0x10000)
    {
        text += static_cast<char>(0xE0 | (codePoint >> 12));
        text += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
    else
    {
        text += static_cast<char>(0xF0 | (codePoint >> 18));
        text += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        text += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}

// UTF-16 little-endian bytes (after the byte-order mark) as UTF-8; a lone
// surrogate becomes U+FFFD.
std::string utf16ToUtf8(const std::string& bytes, size_t offset)
{
    std::string text;
    auto unitAt = [&bytes](size_t index)
    {
        return static_cast<unsigned>(static_cast<unsigned char>(bytes[index])) |
               (static_cast<unsigned>(static_cast<unsigned char>(bytes[index + 1])) << 8);
    };
    for (size_t index = offset; index + 1 < bytes.size(); index += 2)
    {
        const unsigned unit = unitAt(index);
        // A high surrogate joins the next unit when that one is a low surrogate: D83D DE00 gives
        // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        if (unit >= 0xD800 && unit < 0xDC00 && index + 3 < bytes.size())
        {
            const unsigned low = unitAt(index + 2);
            if (low >= 0xDC00 && low < 0xE000)
            {
                appendUtf8(text, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                index += 2;
                continue;
            }
        }
        // Any other unit in D800..DFFF becomes U+FFFD, whether it is an unpaired high or a lone
        // low; the following unit is still read on its own.
        appendUtf8(text, unit >= 0xD800 && unit < 0xE000 ? 0xFFFD : unit);
    }
    return text;
}

// The text of a response file as UTF-8, or nothing when it cannot be read.
std::optional<std::string> responseFileText(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::nullopt;
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad())
        return std::nullopt;
    // FF FE marks UTF-16 little-endian, which is decoded after those two bytes; a UTF-8 byte-order
    // mark is dropped; any other bytes are taken as UTF-8 as they stand.
    if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE')
        return utf16ToUtf8(bytes, 2);
    if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0)
        return bytes.substr(3);
    return bytes;
}
} // namespace

int ClStandin::run(const std::string& executable, const std::vector<std::string>& arguments)
{
    const char* searchPath = std::getenv("PATH");
    const std::string compiler = Platform::ClangClLocator().find(searchPath ? searchPath : "");
    if (compiler.empty())
    {
        writeOut(std::string(Texts::NOT_INSTALLED) + "\r\n");
        return kNotStarted;
    }
    // Response files are expanded first, so the options and sources inside them are mapped like
    // those on the command line.
    const ClangClCommand command = ClOptionMapping::map(expandResponseFiles(arguments));
    std::string names;
    // Each source's name without its folder is printed as one CR LF line, ahead of the compiler's
    // own output.
    for (const std::string& source : command.sources)
        names += lastComponent(source) + "\r\n";
    writeOut(names);
    std::vector<std::string> compilerArguments{compiler, Texts::TARGET_OPTION + targetOf(executable)};
    compilerArguments.insert(compilerArguments.end(), command.arguments.begin(), command.arguments.end());
    return runCompiler(compiler, compilerArguments);
}

std::vector<std::string> ClStandin::expandResponseFiles(const std::vector<std::string>& arguments)
{
    std::vector<std::string> expanded;
    for (const std::string& argument : arguments)
    {
        // A lone "@" names no file and passes on, as does an "@file" whose file cannot be read.
        const std::optional<std::string> text =
            argument.size() > 1 && argument[0] == '@' ? responseFileText(argument.substr(1)) : std::nullopt;
        if (!text)
        {
            expanded.push_back(argument);
            continue;
        }
        for (std::string& each : Platform::splitCommandLines(*text))
            expanded.push_back(std::move(each));
    }
    return expanded;
}

std::string ClStandin::targetOf(const std::string& executable)
{
    // Example: .../bin/Hostx64/x86/cl.exe names the folder x86 and so the i686 target. Both cl.exe
    // and ./cl.exe give ".", so realpath resolves the working directory's name; if realpath fails,
    // the target is x64.
    const std::string folder = folderOf(executable);
    std::string name = lastComponent(folder);
    if (name.empty() || name == "." || name == "..")
    {
        char resolved[PATH_MAX];
        name = ::realpath(folder.c_str(), resolved) ? lastComponent(resolved) : std::string();
    }
    return name == Texts::X86_FOLDER ? Texts::TARGET_X86 : Texts::TARGET_X64;
}

int ClStandin::runCompiler(const std::string& compiler, const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    int output[2];
    // Close-on-exec keeps both pipe ends out of the compiler; the copies dup2 makes on stdout and
    // stderr lack that flag and stay open.
    if (::pipe2(output, O_CLOEXEC) != 0)
    {
        writeOut(Texts::CANNOT_START + compiler + "': " + std::strerror(errno) + "\r\n");
        return kNotStarted;
    }
    // The compiler ends with this program, however this program ends: killed
    // with its agent, it leaves no compiler writing on behind it.
    const pid_t self = ::getpid();
    // vfork's child shares this memory until execve or _exit, so the errno of a failed execve
    // reaches the parent through failure.
    volatile int failure = 0;
    char** const environment = environ;
    const pid_t child = ::vfork();
    if (child == 0)
    {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
        // A parent that ended before prctl took effect leaves the child with another parent and no
        // signal to come, so the child quits without starting anything.
        if (::getppid() != self)
            ::_exit(kNotStarted);
        ::dup2(output[1], STDOUT_FILENO);
        ::dup2(output[1], STDERR_FILENO);
        ::execve(compiler.c_str(), argv.data(), environment);
        failure = errno;
        ::_exit(kNotStarted);
    }
    ::close(output[1]);
    // The parent resumes only after the child has executed or exited, so failure is final here.
    if (child < 0 || failure != 0)
    {
        const int error = child < 0 ? errno : failure;
        ::close(output[0]);
        if (child > 0)
            ::waitpid(child, nullptr, 0);
        writeOut(Texts::CANNOT_START + compiler + "': " + std::strerror(error) + "\r\n");
        return kNotStarted;
    }
    // With its own write end closed, the parent reads until end of file, which comes once every
    // process holding the write end has closed it.
    copyConverted(output[0]);
    ::close(output[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR)
    {
    }
    return exitCodeOf(status);
}

int ClStandin::exitCodeOf(int status)
{
    // Example: a child killed by SIGKILL (9) gives 137; a status that is neither an exit nor a
    // signal gives 1.
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return 1;
}
} // namespace Quarn::Tools

#include "ClStandin.h"

#include "ClOptionMapping.h"
#include "ClStandinTexts.h"
#include "CrLfLines.h"
#include "platform/ClangClLocator.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace Quarn::Tools
{
namespace
{
namespace Texts = ClStandinTexts;

const size_t kReadSize = 65536;
const int kNotStarted = 2;

// Writes all of the text to standard output; false when it cannot.
bool writeOut(const std::string& text)
{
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
        writeOut(lines.convert(buffer.data(), static_cast<size_t>(count)));
    }
    writeOut(lines.finish());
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
    const ClangClCommand command = ClOptionMapping::map(arguments);
    std::string names;
    for (const std::string& source : command.sources)
        names += lastComponent(source) + "\r\n";
    writeOut(names);
    std::vector<std::string> compilerArguments{compiler, Texts::TARGET_OPTION + targetOf(executable)};
    compilerArguments.insert(compilerArguments.end(), command.arguments.begin(), command.arguments.end());
    return runCompiler(compiler, compilerArguments);
}

std::string ClStandin::targetOf(const std::string& executable)
{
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
    if (::pipe2(output, O_CLOEXEC) != 0)
    {
        writeOut(Texts::CANNOT_START + compiler + "': " + std::strerror(errno) + "\r\n");
        return kNotStarted;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDERR_FILENO);
    pid_t child = 0;
    const int failure = ::posix_spawn(&child, compiler.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(output[1]);
    if (failure != 0)
    {
        ::close(output[0]);
        writeOut(Texts::CANNOT_START + compiler + "': " + std::strerror(failure) + "\r\n");
        return kNotStarted;
    }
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
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return 1;
}
} // namespace Quarn::Tools

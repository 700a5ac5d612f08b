#include "support/NetworkNamespaces.h"

#include "support/InstalledTree.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/NumberParser.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <exception>
#include <fcntl.h>
#include <sched.h>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace Quarn::TestSupport::NetworkNamespaces
{
namespace
{
const std::string kNamespaceDirectory = "/var/run/netns";

std::string pathOf(const std::string& name)
{
    return kNamespaceDirectory + "/" + name;
}
} // namespace

std::string whyNotAvailable()
{
    if (::geteuid() != 0)
        return "making network namespaces needs root";
    if (findProgram("ip").empty())
        return "the ip program is not installed";
    return std::string();
}

std::string uniquePrefix(const std::string& kind)
{
    static std::atomic<unsigned> made{0};
    return kind + std::to_string(::getpid()) + "-" + std::to_string(made++);
}

std::string findProgram(const std::string& name)
{
    for (const std::string directory : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"})
        if (::access((directory + name).c_str(), X_OK) == 0)
            return directory + name;
    return std::string();
}

std::string command(const std::string& program, const std::vector<std::string>& arguments)
{
    try
    {
        ProgramRun run = runProgram(program, arguments, "/", {}, 30);
        if (run.exitCode == 0)
            return std::string();
        std::string text = program;
        for (const std::string& argument : arguments)
            text += " " + argument;
        return text + ": " + (run.errors.empty() ? "exit code " + std::to_string(run.exitCode) : run.errors);
    }
    catch (const Poco::Exception& error)
    {
        return program + ": " + error.displayText();
    }
}

std::string runIpSteps(const std::vector<std::vector<std::string>>& steps)
{
    const std::string ip = findProgram("ip");
    for (const auto& step : steps)
    {
        std::string failure = command(ip, step);
        if (!failure.empty())
            return failure;
    }
    return std::string();
}

void deleteNamespaces(const std::vector<std::string>& names)
{
    for (const std::string& name : names)
        if (Poco::File(pathOf(name)).exists())
            command(findProgram("ip"), {"netns", "delete", name});
}

void removeLeftovers(const std::string& kind)
{
    try
    {
        if (!Poco::File(kNamespaceDirectory).exists())
            return;
        for (Poco::DirectoryIterator entry(kNamespaceDirectory), end; entry != end; ++entry)
        {
            const std::string entryName = entry.name();
            if (entryName.compare(0, kind.size(), kind) != 0)
                continue;
            const std::string rest = entryName.substr(kind.size());
            int pid = 0;
            if (!Poco::NumberParser::tryParse(rest.substr(0, rest.find('-')), pid) || pid <= 0)
                continue;
            if (::kill(pid, 0) != 0 && errno == ESRCH)
                command(findProgram("ip"), {"netns", "delete", entryName});
        }
    }
    catch (const Poco::Exception&)
    {
    }
}

void runInside(const std::string& name, const std::function<void()>& work)
{
    const std::string path = pathOf(name);
    std::string failure;
    std::exception_ptr thrown;
    std::thread thread(
        [&]
        {
            const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (descriptor < 0 || ::setns(descriptor, CLONE_NEWNET) != 0)
                failure = "cannot enter the network namespace " + path;
            if (descriptor >= 0)
                ::close(descriptor);
            if (!failure.empty())
                return;
            try
            {
                work();
            }
            catch (...)
            {
                thrown = std::current_exception();
            }
        });
    thread.join();
    if (!failure.empty())
        throw std::runtime_error(failure);
    if (thrown)
        std::rethrow_exception(thrown);
}
} // namespace Quarn::TestSupport::NetworkNamespaces

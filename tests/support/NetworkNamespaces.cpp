#include "support/NetworkNamespaces.h"

#include "support/InstalledTree.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/Exception.h>
#include <Poco/File.h>

#include <atomic>
#include <cerrno>
#include <exception>
#include <fcntl.h>
#include <random>
#include <sched.h>
#include <stdexcept>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace Quarn::TestSupport::NetworkNamespaces
{
namespace
{
const std::string kNamespaceDirectory = "/var/run/netns";
// Each test process that makes namespaces holds a lock on a file of its own
// here for as long as it runs. A process id alone cannot tell whether the maker
// still runs: a test run in a process namespace of its own sees other ids than
// the host, and the same id can name two living processes.
const std::string kOwnerDirectory = "/run/quarn-test-netns";

std::string pathOf(const std::string& name)
{
    return kNamespaceDirectory + "/" + name;
}

std::string ownerLockPath(const std::string& owner)
{
    return kOwnerDirectory + "/" + owner + ".lock";
}

// True when the owner's lock is free (its process ended); the lock file is
// then removed.
bool ownerGone(const std::string& owner)
{
    const std::string path = ownerLockPath(owner);
    const int descriptor = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (descriptor < 0)
        return errno == ENOENT;
    const bool gone = ::flock(descriptor, LOCK_EX | LOCK_NB) == 0;
    if (gone)
        ::unlink(path.c_str());
    ::close(descriptor);
    return gone;
}

// This process's owner name (its id and a random part), its lock taken and
// held until the process ends; the lock file goes with a process that ends
// normally.
class Owner
{
public:
    Owner()
    {
        std::random_device random;
        name = std::to_string(::getpid()) + "x" + std::to_string(random() % 1000000);
        // The folder goes with the last owner that ends: made again when it went
        // between making it and opening the file.
        // The file gets its name only once it is locked: a sweep of free
        // locks never takes one that is being made.
        const std::string making = kOwnerDirectory + "/" + name + ".making";
        for (int attempt = 0; attempt < 5 && descriptor < 0; ++attempt)
        {
            ::mkdir(kOwnerDirectory.c_str(), 0700);
            descriptor = ::open(making.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        }
        if (descriptor >= 0 &&
            (::flock(descriptor, LOCK_EX) != 0 || ::rename(making.c_str(), ownerLockPath(name).c_str()) != 0))
        {
            ::unlink(making.c_str());
            ::close(descriptor);
            descriptor = -1;
        }
    }
    ~Owner()
    {
        if (descriptor < 0)
            return;
        ::unlink(ownerLockPath(name).c_str());
        ::close(descriptor);
        ::rmdir(kOwnerDirectory.c_str()); // only when no other owner's file is there
    }
    Owner(const Owner&) = delete;
    Owner& operator=(const Owner&) = delete;

    std::string name;

private:
    int descriptor = -1;
};

const std::string& ownerName()
{
    static const Owner owner;
    return owner.name;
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
    return kind + ownerName() + "-" + std::to_string(made++);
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
            const std::string owner = rest.substr(0, rest.find('-'));
            if (!owner.empty() && owner.find('/') == std::string::npos && ownerGone(owner))
                command(findProgram("ip"), {"netns", "delete", entryName});
        }
        // The locks of makers that ended before they made a namespace.
        if (Poco::File(kOwnerDirectory).exists())
            for (Poco::DirectoryIterator entry(kOwnerDirectory), end; entry != end; ++entry)
            {
                const std::string entryName = entry.name();
                const size_t suffix = entryName.rfind(".lock");
                if (suffix != std::string::npos && suffix + 5 == entryName.size())
                    ownerGone(entryName.substr(0, suffix));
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

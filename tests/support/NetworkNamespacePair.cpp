#include "support/NetworkNamespacePair.h"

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

namespace Quarn::TestSupport
{
namespace
{
const std::string kNamespaceDirectory = "/var/run/netns";
const std::string kNamePrefix = "quarn-test-";
// A /30 that exists only inside the two namespaces, so pairs of several test
// processes never meet.
const std::string kServerAddress = "10.213.7.1";
const std::string kClientAddress = "10.213.7.2";
const std::string kServerInterface = "quarn-s0";
const std::string kClientInterface = "quarn-c0";

std::string ipProgram()
{
    for (const char* candidate : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"})
        if (::access(candidate, X_OK) == 0)
            return candidate;
    return std::string();
}
} // namespace

NetworkNamespacePair::NetworkNamespacePair()
{
    static std::atomic<unsigned> made{0};
    prefix = kNamePrefix + std::to_string(::getpid()) + "-" + std::to_string(made++);
    if (::geteuid() != 0)
    {
        reason_ = "making network namespaces needs root";
        return;
    }
    if (ipProgram().empty())
    {
        reason_ = "the ip program is not installed";
        return;
    }
    removeLeftovers();
    const std::string server = name(Side::Server);
    const std::string client = name(Side::Client);
    const std::vector<std::vector<std::string>> steps = {
        {"netns", "add", server},
        {"netns", "add", client},
        {"-n", server, "link", "add", kServerInterface, "type", "veth", "peer", "name", kClientInterface,
         "netns", client},
        {"-n", server, "addr", "add", kServerAddress + "/30", "dev", kServerInterface},
        {"-n", client, "addr", "add", kClientAddress + "/30", "dev", kClientInterface},
        {"-n", server, "link", "set", "lo", "up"},
        {"-n", client, "link", "set", "lo", "up"},
        {"-n", server, "link", "set", kServerInterface, "up"},
        {"-n", client, "link", "set", kClientInterface, "up"},
    };
    for (const auto& step : steps)
    {
        reason_ = ip(step);
        if (!reason_.empty())
        {
            remove();
            return;
        }
    }
}

NetworkNamespacePair::~NetworkNamespacePair()
{
    remove();
}

std::string NetworkNamespacePair::address(Side side)
{
    return side == Side::Server ? kServerAddress : kClientAddress;
}

std::string NetworkNamespacePair::name(Side side) const
{
    return prefix + (side == Side::Server ? "-s" : "-c");
}

void NetworkNamespacePair::run(Side side, const std::function<void()>& work) const
{
    const std::string path = kNamespaceDirectory + "/" + name(side);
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

std::string NetworkNamespacePair::ip(const std::vector<std::string>& arguments)
{
    try
    {
        ProgramRun run = runProgram(ipProgram(), arguments, "/", {}, 30);
        if (run.exitCode == 0)
            return std::string();
        std::string command = "ip";
        for (const std::string& argument : arguments)
            command += " " + argument;
        return command + ": " +
               (run.errors.empty() ? "exit code " + std::to_string(run.exitCode) : run.errors);
    }
    catch (const Poco::Exception& error)
    {
        return "ip: " + error.displayText();
    }
}

void NetworkNamespacePair::removeLeftovers()
{
    try
    {
        if (!Poco::File(kNamespaceDirectory).exists())
            return;
        for (Poco::DirectoryIterator entry(kNamespaceDirectory), end; entry != end; ++entry)
        {
            const std::string entryName = entry.name();
            if (entryName.compare(0, kNamePrefix.size(), kNamePrefix) != 0)
                continue;
            const std::string rest = entryName.substr(kNamePrefix.size());
            int pid = 0;
            if (!Poco::NumberParser::tryParse(rest.substr(0, rest.find('-')), pid) || pid <= 0)
                continue;
            if (::kill(pid, 0) != 0 && errno == ESRCH)
                ip({"netns", "delete", entryName});
        }
    }
    catch (const Poco::Exception&)
    {
    }
}

void NetworkNamespacePair::remove()
{
    // Deleting a namespace deletes the veth pair with it.
    for (Side side : {Side::Server, Side::Client})
        if (Poco::File(kNamespaceDirectory + "/" + name(side)).exists())
            ip({"netns", "delete", name(side)});
}
} // namespace Quarn::TestSupport

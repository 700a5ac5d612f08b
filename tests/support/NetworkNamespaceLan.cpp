#include "support/NetworkNamespaceLan.h"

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
const std::string kNamePrefix = "quarn-lan-";
// A /24 that exists only inside the LAN's namespaces, so LANs of several test
// processes never meet.
const std::string kNetwork = "10.213.9.";
const std::string kHostInterface = "lan0";
const std::string kBridge = "switch0";
// The most hosts: their ports' names and addresses stay short.
constexpr size_t kMaxHosts = 16;

std::string findProgram(const std::string& name)
{
    for (const std::string directory : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"})
        if (::access((directory + name).c_str(), X_OK) == 0)
            return directory + name;
    return std::string();
}
} // namespace

NetworkNamespaceLan::NetworkNamespaceLan(size_t hosts) : count(hosts)
{
    static std::atomic<unsigned> made{0};
    prefix = kNamePrefix + std::to_string(::getpid()) + "-" + std::to_string(made++);
    if (::geteuid() != 0)
    {
        reason_ = "making network namespaces needs root";
        return;
    }
    if (findProgram("ip").empty())
    {
        reason_ = "the ip program is not installed";
        return;
    }
    if (hosts == 0 || hosts > kMaxHosts)
    {
        reason_ = "a LAN has 1 to 16 hosts";
        return;
    }
    removeLeftovers();
    std::vector<std::vector<std::string>> steps = {
        {"netns", "add", switchName()},
        {"-n", switchName(), "link", "add", kBridge, "type", "bridge"},
        {"-n", switchName(), "link", "set", kBridge, "up"},
    };
    for (size_t host = 0; host < hosts; ++host)
    {
        const std::string name = hostName(host);
        const std::vector<std::vector<std::string>> hostSteps = {
            {"netns", "add", name},
            {"-n", switchName(), "link", "add", portName(host), "type", "veth", "peer", "name",
             kHostInterface, "netns", name},
            {"-n", switchName(), "link", "set", portName(host), "master", kBridge},
            {"-n", switchName(), "link", "set", portName(host), "up"},
            {"-n", name, "addr", "add", address(host) + "/24", "dev", kHostInterface},
            {"-n", name, "link", "set", "lo", "up"},
            {"-n", name, "link", "set", kHostInterface, "up"},
        };
        steps.insert(steps.end(), hostSteps.begin(), hostSteps.end());
    }
    for (const auto& step : steps)
    {
        reason_ = command(findProgram("ip"), step);
        if (!reason_.empty())
        {
            remove();
            return;
        }
    }
}

NetworkNamespaceLan::~NetworkNamespaceLan()
{
    remove();
}

std::string NetworkNamespaceLan::address(size_t host)
{
    return kNetwork + std::to_string(host + 1);
}

std::string NetworkNamespaceLan::hostName(size_t host) const
{
    return prefix + "-h" + std::to_string(host);
}

std::string NetworkNamespaceLan::switchName() const
{
    return prefix + "-sw";
}

std::string NetworkNamespaceLan::portName(size_t host)
{
    return "port" + std::to_string(host);
}

void NetworkNamespaceLan::run(size_t host, const std::function<void()>& work) const
{
    const std::string path = kNamespaceDirectory + "/" + hostName(host);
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

std::string NetworkNamespaceLan::setCableConnected(size_t host, bool connected) const
{
    return command(findProgram("ip"),
                   {"-n", switchName(), "link", "set", portName(host), connected ? "up" : "down"});
}

std::string NetworkNamespaceLan::limitRate(size_t host, const std::string& rate) const
{
    const std::string tc = findProgram("tc");
    if (tc.empty())
        return "the tc program is not installed";
    // What leaves the host on its interface, and what the switch sends to it on its port.
    const std::vector<std::pair<std::string, std::string>> ends = {{hostName(host), kHostInterface},
                                                                   {switchName(), portName(host)}};
    for (const auto& [name, interface] : ends)
    {
        const std::string failure =
            command(findProgram("ip"), {"netns", "exec", name, tc, "qdisc", "replace", "dev", interface,
                                        "root", "tbf", "rate", rate, "burst", "32kbit", "latency", "400ms"});
        if (!failure.empty())
            return failure;
    }
    return std::string();
}

std::string NetworkNamespaceLan::command(const std::string& program,
                                         const std::vector<std::string>& arguments)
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

void NetworkNamespaceLan::removeLeftovers()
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
                command(findProgram("ip"), {"netns", "delete", entryName});
        }
    }
    catch (const Poco::Exception&)
    {
    }
}

void NetworkNamespaceLan::remove()
{
    // Deleting a namespace deletes the veth pairs with it.
    std::vector<std::string> names{switchName()};
    for (size_t host = 0; host < count; ++host)
        names.push_back(hostName(host));
    for (const std::string& name : names)
        if (Poco::File(kNamespaceDirectory + "/" + name).exists())
            command(findProgram("ip"), {"netns", "delete", name});
}
} // namespace Quarn::TestSupport

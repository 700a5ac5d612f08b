#include "support/InstalledTree.h"

#include "utils/DefaultConfigTexts.h"

#include <Poco/File.h>
#include <Poco/FileStream.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Path.h>
#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>
#include <Poco/Stopwatch.h>
#include <Poco/StreamCopier.h>
#include <Poco/TemporaryFile.h>

#include <arpa/inet.h>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <netinet/in.h>
#include <random>
#include <set>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace Quarn::TestSupport
{
InstalledTree::InstalledTree(HostAccounts accounts)
{
    root_ = Poco::TemporaryFile::tempName();
    Poco::File(root_).createDirectories();
    const std::string without = accounts == HostAccounts::Ignored ? "QUARN_INSTALL_WITHOUT_ACCOUNTS=1 " : "";
    const std::string command = without + "DESTDIR='" + root_ + "' cmake --install '" +
                                std::string(QUARN_BINARY_DIR) + "' >'" + root_ + "/install.log' 2>&1";
    const int status = std::system(command.c_str());
    EXPECT_EQ(status, 0) << "install failed, see " << root_ << "/install.log";
}

InstalledTree::~InstalledTree()
{
    try
    {
        Poco::File(root_).remove(true);
    }
    catch (const Poco::Exception&)
    {
    }
}

std::string InstalledTree::path(const std::string& relative) const
{
    return root_ + "/" + relative;
}

std::string InstalledTree::program(const std::string& name) const
{
    return path("opt/Quarn/bin/" + name);
}

std::string InstalledTree::clExeDirectory(const std::string& architecture) const
{
    return path("opt/Microsoft Visual Studio/2022/BuildTools/VC/Tools/MSVC/14.38.33130/bin/Hostx64/" +
                architecture);
}

ProgramRun runProgram(const std::string& program, const std::vector<std::string>& arguments,
                      const std::string& directory, const std::map<std::string, std::string>& environment,
                      double timeoutSeconds)
{
    Poco::Pipe outputPipe;
    Poco::Pipe errorPipe;
    Poco::Process::Env variables(environment.begin(), environment.end());
    Poco::Stopwatch stopwatch;
    stopwatch.start();
    Poco::ProcessHandle handle =
        Poco::Process::launch(program, arguments, directory, nullptr, &outputPipe, &errorPipe, variables);
    ProgramRun run;
    std::mutex mutex;
    std::condition_variable ended;
    bool finished = false;
    std::thread killer;
    if (timeoutSeconds > 0)
        killer = std::thread(
            [&]
            {
                std::unique_lock<std::mutex> lock(mutex);
                if (ended.wait_for(lock, std::chrono::duration<double>(timeoutSeconds),
                                   [&] { return finished; }))
                    return;
                run.timedOut = true;
                Poco::Process::kill(handle);
            });
    std::thread errorReader(
        [&]
        {
            Poco::PipeInputStream stream(errorPipe);
            Poco::StreamCopier::copyToString(stream, run.errors);
        });
    Poco::PipeInputStream stream(outputPipe);
    Poco::StreamCopier::copyToString(stream, run.output);
    errorReader.join();
    run.exitCode = handle.wait();
    {
        std::lock_guard<std::mutex> lock(mutex);
        finished = true;
    }
    ended.notify_all();
    if (killer.joinable())
        killer.join();
    run.seconds =
        static_cast<double>(stopwatch.elapsed()) / static_cast<double>(Poco::Timestamp::resolution());
    return run;
}

namespace
{
// The default cluster secret in quarn-common.xml; in quarn-agent.xml the
// scheduler at the address and port, a status every second and `rest` (elements
// of the agent's <config>).
void writeAgentConfiguration(const InstalledTree& tree, const std::string& schedulerAddress,
                             unsigned schedulerPort, const std::string& rest)
{
    writeTextFile(tree.program("quarn-common.xml"), "<config><cluster_secret_key>" +
                                                        std::string(Utils::DEFAULT_CLUSTER_SECRET_KEY) +
                                                        "</cluster_secret_key></config>");
    writeTextFile(tree.program("quarn-agent.xml"),
                  "<config><scheduler><ip_address>" + schedulerAddress + "</ip_address><ip_port>" +
                      std::to_string(schedulerPort) +
                      "</ip_port><poll_timer><send_agent_status_wait_timeout_seconds>1"
                      "</send_agent_status_wait_timeout_seconds></poll_timer></scheduler>" +
                      rest + "</config>");
}
} // namespace

void configureAgent(const InstalledTree& tree, unsigned schedulerPort)
{
    writeAgentConfiguration(tree, "127.0.0.1", schedulerPort,
                            "<number_of_build_slots>2</number_of_build_slots>");
}

void configureCompilingAgent(const InstalledTree& tree, const std::string& schedulerAddress,
                             unsigned schedulerPort, unsigned slots, const std::string& more)
{
    writeAgentConfiguration(tree, schedulerAddress, schedulerPort,
                            "<number_of_build_slots>" + std::to_string(slots) +
                                "</number_of_build_slots><cache><enabled>false</enabled></cache>" + more);
}

void wrapAgentCompiles(const InstalledTree& tree, const std::string& agentCompile)
{
    const std::string directory = tree.clExeDirectory() + "/";
    Poco::File(directory + "cl.exe").renameTo(directory + "cl-real.exe");
    {
        std::ofstream script(directory + "cl.exe");
        script << "#!/bin/bash\n"
               << "agent=\n"
               << "for a in \"$@\"; do case \"$a\" in /P) agent=; break;; *.i|*.i\\\"|*.i.*.tmp/*) agent=1;; "
                  "esac; "
                  "done\n"
               << "real=\"$(dirname \"$0\")/cl-real.exe\"\n"
               << "[ -z \"$agent\" ] && exec \"$real\" \"$@\"\n"
               << agentCompile;
    }
    Poco::File(directory + "cl.exe").setExecutable(true);
}

void replaceCompiler(const InstalledTree& tree, const std::string& body)
{
    const std::string directory = tree.clExeDirectory() + "/";
    if (!Poco::File(directory + "cl-real.exe").exists())
        Poco::File(directory + "cl.exe").renameTo(directory + "cl-real.exe");
    writeTextFile(directory + "cl.exe", "#!/bin/bash\nreal=\"" + directory + "cl-real.exe\"\n" + body + "\n");
    Poco::File(directory + "cl.exe").setExecutable(true);
}

void delayCompiler(const InstalledTree& tree, unsigned seconds)
{
    replaceCompiler(tree, "sleep " + std::to_string(seconds) + "\nexec \"$real\" \"$@\"");
}

namespace
{
// The first port of the range the system takes the local ends of connections
// from (32768 on a default Linux), read once.
unsigned firstConnectionPort()
{
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    unsigned first = 0;
    return range >> first ? first : 0;
}

// Claims the port for this test process among all test processes of the
// machine (CTest runs many side by side, and each picks ports of its own): a
// name in the abstract socket namespace, held until the process ends, when
// the system frees it, and leaving no file behind. A process holds its last
// kHeldClaims claims: a port handed out that many picks ago was bound by its
// program long since.
bool claimForThisProcess(unsigned port)
{
    constexpr size_t kHeldClaims = 512;
    static std::deque<int> held;
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Out of descriptors: the port goes unclaimed, as before there were claims.
    if (descriptor < 0)
        return true;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string name = "quarn-test-port-" + std::to_string(port);
    // The first byte stays 0: a name of the abstract namespace.
    name.copy(address.sun_path + 1, sizeof(address.sun_path) - 2);
    const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (::bind(descriptor, reinterpret_cast<sockaddr*>(&address), length) != 0)
    {
        ::close(descriptor);
        return false;
    }
    if (held.size() == kHeldClaims)
    {
        ::close(held.front());
        held.pop_front();
    }
    held.push_back(descriptor);
    return true;
}

bool isBindable(unsigned port)
{
    try
    {
        Poco::Net::ServerSocket socket(
            Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(port)));
        socket.close();
        return true;
    }
    catch (const Poco::Exception&)
    {
        return false;
    }
}
} // namespace

unsigned unusedLocalPort()
{
    // A port is bound only later, by the program a test starts: so one is
    // never handed out twice in a test process, and it is taken below the
    // range of the connections' local ends, where no connection of a test
    // running beside this one can take it as its own end meanwhile.
    static std::mutex mutex;
    static std::set<unsigned> handedOut;
    static std::mt19937 random(std::random_device{}());
    static const unsigned below = firstConnectionPort();
    constexpr unsigned kLowest = 10000;
    // Tries below that range before the system's pick, which throws when no port binds at all.
    constexpr int kTriesBelow = 1000;
    std::lock_guard<std::mutex> lock(mutex);
    for (int attempt = 0;; ++attempt)
    {
        unsigned port = 0;
        if (below > kLowest + 1000 && attempt < kTriesBelow)
            port = kLowest + static_cast<unsigned>(random() % (below - kLowest));
        else
        {
            Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0));
            port = socket.address().port();
            socket.close();
        }
        if (handedOut.count(port) == 0 && isBindable(port) && claimForThisProcess(port))
        {
            handedOut.insert(port);
            return port;
        }
    }
}

RefusingLocalPort::RefusingLocalPort() : descriptor(::socket(AF_INET, SOCK_STREAM, 0))
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    // Port 0: the system picks a free one; without listen() it refuses every connection.
    if (descriptor < 0 || ::bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    {
        ADD_FAILURE() << "no port of 127.0.0.1 could be bound";
        return;
    }
    number = ntohs(address.sin_port);
}

RefusingLocalPort::~RefusingLocalPort()
{
    if (descriptor >= 0)
        ::close(descriptor);
}

void writeTextFile(const std::string& path, const std::string& content)
{
    Poco::File(Poco::Path(path).parent()).createDirectories();
    Poco::FileOutputStream stream(path, std::ios::binary | std::ios::trunc);
    stream << content;
}
} // namespace Quarn::TestSupport

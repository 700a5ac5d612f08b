#pragma once

#include <map>
#include <string>
#include <vector>

namespace Quarn::TestSupport
{
// The build tree installed once below a temporary root, as
// `DESTDIR=<root> cmake --install <build>` lays it out; removed on destruction.
// Programs run from it with QUARN_PLATFORM_ROOT=<root> (see runProgram).
class InstalledTree
{
public:
    // Whether the install gives the data trees to the host's accounts `quarn`
    // where they exist (as an install as root does), or leaves them root's
    // whatever accounts other tests make and remove meanwhile.
    enum class HostAccounts
    {
        Ignored,
        Used
    };
    explicit InstalledTree(HostAccounts accounts = HostAccounts::Ignored);
    ~InstalledTree();
    InstalledTree(const InstalledTree&) = delete;
    InstalledTree& operator=(const InstalledTree&) = delete;

    const std::string& root() const { return root_; }
    // <root>/<relative>
    std::string path(const std::string& relative) const;
    // <root>/opt/Quarn/bin/<name>
    std::string program(const std::string& name) const;
    // The directory of the installed toolset's cl.exe for the architecture.
    std::string clExeDirectory(const std::string& architecture = "x64") const;

private:
    std::string root_;
};

struct ProgramRun
{
    int exitCode = -1;
    std::string output;    // standard output only
    std::string errors;    // standard error
    bool timedOut = false; // killed when the time-out passed
    double seconds = 0;    // from the start to the end
};

// Runs the program in the directory with the variables added to this process's
// environment; standard output and standard error are collected apart. With a
// time-out (seconds, > 0) a program still running then is killed.
ProgramRun runProgram(const std::string& program, const std::vector<std::string>& arguments,
                      const std::string& directory, const std::map<std::string, std::string>& environment,
                      double timeoutSeconds = 0);

// Configures the tree's agent as the tests run it beside a scheduler: the
// default cluster secret in quarn-common.xml; in quarn-agent.xml the scheduler
// at 127.0.0.1:<schedulerPort>, a status every second and two build slots.
void configureAgent(const InstalledTree& tree, unsigned schedulerPort);
// The same for an agent of a test that counts compiles: the scheduler at
// <schedulerAddress>:<schedulerPort>, `slots` build slots, the cache off (every
// build compiles) and `more` (elements of the agent's <config>) added.
void configureCompilingAgent(const InstalledTree& tree, const std::string& schedulerAddress,
                             unsigned schedulerPort, unsigned slots, const std::string& more = "");

// Makes the tree's cl.exe a wrapper: the compile of a pre-processed input (an
// agent's compile, which names a ".i" file or runs through the link named
// after its source in a folder beside that file) runs `agentCompile` (bash
// lines); pre-processings and every other compile run the real compiler, kept
// beside it as cl-real.exe. The wrapper names no folder of the tree, so that
// the same `agentCompile` gives every tree the same wrapper, and with it the
// same compiler identity (the agents then key a job alike).
void wrapAgentCompiles(const InstalledTree& tree, const std::string& agentCompile);
// Makes the tree's cl.exe a script with the bash lines given, which may run the
// real compiler (kept beside it as cl-real.exe) as "$real" with the arguments.
// Called again, it replaces the script and keeps the real compiler.
void replaceCompiler(const InstalledTree& tree, const std::string& body);
// Makes the tree's cl.exe wait the seconds given before it runs the real one.
void delayCompiler(const InstalledTree& tree, unsigned seconds);

// A TCP port of 127.0.0.1 on which nothing listens (bound once, then
// released), never the same twice in a test process nor handed to two test
// processes of the machine at once; below the system's range for the local
// ends of connections where that range leaves room.
unsigned unusedLocalPort();

// A port of 127.0.0.1 held bound and never listened on while this lives: a
// connection to it is refused, and no other process can listen on it (the
// scheduler of a program that must find none, where the default port may be
// another installation's on this machine).
class RefusingLocalPort
{
public:
    RefusingLocalPort();
    ~RefusingLocalPort();
    RefusingLocalPort(const RefusingLocalPort&) = delete;
    RefusingLocalPort& operator=(const RefusingLocalPort&) = delete;
    unsigned port() const { return number; }

private:
    int descriptor = -1;
    unsigned number = 0;
};
// Writes a file, creating its directories.
void writeTextFile(const std::string& path, const std::string& content);
} // namespace Quarn::TestSupport

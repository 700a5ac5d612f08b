#pragma once

#include "support/InstalledTree.h"

#include <Poco/Pipe.h>
#include <Poco/Process.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace Quarn::TestSupport
{
// A program running in the background, as a service runs, until stopped or
// destroyed; its standard error (the console log) is collected while it runs.
class RunningProgram
{
public:
    // The program in the directory with the variables added to this process's
    // environment.
    RunningProgram(const std::string& program, const std::string& directory,
                   const std::map<std::string, std::string>& environment);
    // The tree's installed program `name` with QUARN_PLATFORM_ROOT set to the
    // tree and debug logging; its log is the file it writes below the tree.
    RunningProgram(const InstalledTree& tree, const std::string& name,
                   const std::map<std::string, std::string>& environment);
    // The same as the account (its user and group, with its supplementary
    // groups), as a service runs as `quarn`; empty: this process's account.
    RunningProgram(const InstalledTree& tree, const std::string& name,
                   const std::map<std::string, std::string>& environment, const std::string& account);
    // The same as the numeric account: user `uid`, group `gid` and no other
    // group, for an account that needs no entry in the user database.
    RunningProgram(const InstalledTree& tree, const std::string& name,
                   const std::map<std::string, std::string>& environment, unsigned uid, unsigned gid);
    ~RunningProgram();
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    // Sends SIGTERM (and SIGCONT, for a frozen program) and returns the exit code
    // (the same code when stopped before).
    int stop();
    // Ends the program at once with SIGKILL, as a crash or a pulled plug would.
    void killHard();
    // Freezes the program (SIGSTOP), as a hung machine would, and lets it go on (SIGCONT).
    void suspend();
    void resume();
    // The log file when the program writes one below its tree, otherwise the
    // standard error collected so far.
    std::string log() const;
    // How often the text occurs in the log.
    size_t count(const std::string& text) const;
    // The process id (0 once stopped).
    int pid() const;

private:
    int endWith(int signal);
    void start(const std::string& program, const std::vector<std::string>& arguments,
               const std::string& directory, const std::map<std::string, std::string>& environment);

    std::string logPath;
    Poco::Pipe output;
    Poco::Pipe errors;
    std::unique_ptr<Poco::ProcessHandle> handle;
    std::thread reader;
    mutable std::mutex mutex;
    std::string errorText;
    int exitCode = -1;
};

// The logs of the programs named, each under a line "--- <name>:", for a
// failure's message; a program that is null (not running) is left out.
std::string logsOf(const std::vector<std::pair<std::string, const RunningProgram*>>& programs);

// The arguments of /usr/bin/setpriv that run `program` as the account: its
// user, its group and its supplementary groups.
std::vector<std::string> accountArguments(const std::string& account, const std::string& program);
} // namespace Quarn::TestSupport

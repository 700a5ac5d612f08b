/*
 * Starts a program with Poco::Process, connecting its standard output and error to pipes. A
 * background thread appends each line of standard error to errorText under the mutex. stop,
 * killHard and the destructor all go through endWith, which signals the process, waits for it and
 * joins the reader. log reads the tree's log file when logPath is set and otherwise the collected
 * standard error.
 */
#include "support/RunningProgram.h"

#include "support/TempTree.h"
#include "support/TextAndWaits.h"

#include <Poco/File.h>
#include <Poco/PipeStream.h>

#include <csignal>
#include <istream>

namespace Quarn::TestSupport
{
RunningProgram::RunningProgram(const std::string& program, const std::string& directory,
                               const std::map<std::string, std::string>& environment)
{
    start(program, {}, directory, environment);
}

RunningProgram::RunningProgram(const InstalledTree& tree, const std::string& name,
                               const std::map<std::string, std::string>& environment)
    : RunningProgram(tree, name, environment, std::string())
{
}

RunningProgram::RunningProgram(const InstalledTree& tree, const std::string& name,
                               const std::map<std::string, std::string>& environment,
                               const std::string& account)
    : logPath(tree.path("var/opt/Quarn/logs/" + name + ".log"))
{
    std::map<std::string, std::string> variables = environment;
    // operator[] overrides any QUARN_PLATFORM_ROOT the caller passed. emplace keeps a caller's
    // QUARN_LOG_LEVEL and only adds debug when none was given.
    variables["QUARN_PLATFORM_ROOT"] = tree.root();
    variables.emplace("QUARN_LOG_LEVEL", "debug");
    if (account.empty())
    {
        start(tree.program(name), {}, tree.root(), variables);
        return;
    }
    // setpriv replaces itself with the program: the process is the program's.
    start("/usr/bin/setpriv", accountArguments(account, tree.program(name)), tree.root(), variables);
}

RunningProgram::RunningProgram(const InstalledTree& tree, const std::string& name,
                               const std::map<std::string, std::string>& environment, unsigned uid,
                               unsigned gid)
    : logPath(tree.path("var/opt/Quarn/logs/" + name + ".log"))
{
    std::map<std::string, std::string> variables = environment;
    variables["QUARN_PLATFORM_ROOT"] = tree.root();
    variables.emplace("QUARN_LOG_LEVEL", "debug");
    // Numeric ids need no user database entry. --clear-groups drops every supplementary group.
    start("/usr/bin/setpriv",
          {"--reuid=" + std::to_string(uid), "--regid=" + std::to_string(gid), "--clear-groups", "--",
           tree.program(name)},
          tree.root(), variables);
}

std::vector<std::string> accountArguments(const std::string& account, const std::string& program)
{
    // --init-groups gives the process the account's supplementary groups from the user database.
    return {"--reuid=" + account, "--regid=" + account, "--init-groups", "--", program};
}

void RunningProgram::start(const std::string& program, const std::vector<std::string>& arguments,
                           const std::string& directory,
                           const std::map<std::string, std::string>& environment)
{
    Poco::Process::Env env(environment.begin(), environment.end());
    handle = std::make_unique<Poco::ProcessHandle>(
        Poco::Process::launch(program, arguments, directory, nullptr, &output, &errors, env));
    // The thread reads until end of file, which comes once the program's end of the error pipe is
    // closed at its exit.
    reader = std::thread(
        [this]
        {
            Poco::PipeInputStream stream(errors);
            std::string line;
            while (std::getline(stream, line))
            {
                // The lock pairs with the one in log, which may read errorText from the test's
                // thread while this thread appends.
                std::lock_guard<std::mutex> lock(mutex);
                errorText += line + "\n";
            }
        });
}

RunningProgram::~RunningProgram()
{
    stop();
}

int RunningProgram::stop()
{
    return endWith(SIGTERM);
}

void RunningProgram::killHard()
{
    endWith(SIGKILL);
}

void RunningProgram::suspend()
{
    if (handle)
        ::kill(handle->id(), SIGSTOP);
}

void RunningProgram::resume()
{
    if (handle)
        ::kill(handle->id(), SIGCONT);
}

// A second call finds handle reset and returns the stored code without signalling again. Before
// the first start it returns -1.
int RunningProgram::endWith(int signal)
{
    if (!handle)
        return exitCode;
    ::kill(handle->id(), signal);
    // A frozen program acts on the signal once it goes on.
    ::kill(handle->id(), SIGCONT);
    // The wait comes before the join: the reader only ends once the program has exited.
    exitCode = handle->wait();
    handle.reset();
    output.close();
    reader.join();
    return exitCode;
}

std::string RunningProgram::log() const
{
    // A missing log file reads as empty. Standard error is not used as a fallback once logPath is
    // set.
    if (!logPath.empty())
        return Poco::File(logPath).exists() ? TempTree::read(logPath) : std::string();
    std::lock_guard<std::mutex> lock(mutex);
    return errorText;
}

size_t RunningProgram::count(const std::string& text) const
{
    return countOf(log(), text);
}

int RunningProgram::pid() const
{
    return handle ? handle->id() : 0;
}

std::string logsOf(const std::vector<std::pair<std::string, const RunningProgram*>>& programs)
{
    std::string text;
    for (const auto& [name, program] : programs)
        if (program)
            text += "--- " + name + ":\n" + program->log() + "\n";
    return text;
}
} // namespace Quarn::TestSupport

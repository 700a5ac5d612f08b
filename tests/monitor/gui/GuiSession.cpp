/*
 * Starts and ends the private X display used by the GUI tests and provides helpers to find and run
 * programs. start launches Xvfb through sh, reads the display number from a pipe, then starts
 * openbox (polling xprop until the root window is marked) and, if asked, trayer. Every launched
 * handle is appended to processes_, which stop kills in reverse order so Xvfb goes last.
 * runWithDeadline reads output and errors on two threads and takes the end of both pipes as the
 * end of the program. pollUntil is the wait loop the other code shares.
 */
#include "GuiSession.h"

#include <Poco/Environment.h>
#include <Poco/Path.h>
#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/StreamCopier.h>
#include <Poco/TemporaryFile.h>
#include <Poco/Thread.h>

#include <atomic>
#include <fstream>
#include <iostream>
#include <iterator>
#include <thread>

namespace Quarn::Monitor::Testing
{
std::string findProgram(const std::string& name)
{
    Poco::Path path;
    // When PATH is unset, /usr/bin:/bin is searched instead.
    return Poco::Path::find(Poco::Environment::get("PATH", "/usr/bin:/bin"), name, path) ? path.toString()
                                                                                         : std::string();
}

bool pollUntil(const std::function<bool()>& condition, std::chrono::seconds deadline)
{
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (!condition())
    {
        // After the deadline the condition is checked once more, so one that became true while
        // sleeping still succeeds.
        if (std::chrono::steady_clock::now() > until)
            return condition();
        Poco::Thread::sleep(20);
    }
    return true;
}

TimedRun runWithDeadline(const std::string& program, const std::vector<std::string>& arguments,
                         const std::map<std::string, std::string>& environment, std::chrono::seconds deadline)
{
    Poco::Pipe outputPipe;
    Poco::Pipe errorPipe;
    Poco::Process::Env variables(environment.begin(), environment.end());
    Poco::ProcessHandle handle = Poco::Process::launch(program, arguments, Poco::Path::current(), nullptr,
                                                       &outputPipe, &errorPipe, variables);
    TimedRun run;
    // Both pipes reach their end when the program ends (a zombie still counts
    // as running for Process::isRunning, so that cannot tell).
    std::atomic<int> pipesDone{0};
    // Each pipe is drained on its own thread, so a program writing a lot to one stream cannot
    // block on a full pipe while the other is being read.
    std::thread errorReader(
        [&]
        {
            Poco::PipeInputStream stream(errorPipe);
            Poco::StreamCopier::copyToString(stream, run.errors);
            ++pipesDone;
        });
    std::thread outputReader(
        [&]
        {
            Poco::PipeInputStream stream(outputPipe);
            Poco::StreamCopier::copyToString(stream, run.output);
            ++pipesDone;
        });
    // On timeout the program is killed, which closes its pipes and lets both reader threads
    // finish.
    if (!pollUntil([&] { return pipesDone == 2; }, deadline))
    {
        run.timedOut = true;
        Poco::Process::kill(handle);
    }
    // Waiting reaps the process before the threads are joined; a timed-out run reports -1 whatever
    // the kill produced.
    const int code = handle.wait();
    outputReader.join();
    errorReader.join();
    run.exitCode = run.timedOut ? -1 : code;
    return run;
}

GuiSession::~GuiSession()
{
    stop();
}

std::map<std::string, std::string> GuiSession::environment() const
{
    // GDK_BACKEND forces GTK onto X11, so programs use the Xvfb display named by DISPLAY.
    return {{"DISPLAY", display_}, {"GDK_BACKEND", "x11"}, {"NO_AT_BRIDGE", "1"}};
}

bool GuiSession::launchClient(const std::string& command, const std::string& output)
{
    Poco::Process::Env variables;
    for (const auto& [name, value] : environment())
        variables[name] = value;
    try
    {
        // exec makes the shell replace itself with the client, so the stored handle belongs to the
        // client and stop's kill reaches it. Standard output and error both go to the output file.
        processes_.push_back(
            Poco::Process::launch("/bin/sh", {"-c", "exec " + command + " >" + output + " 2>&1"},
                                  Poco::Path::current(), nullptr, nullptr, nullptr, variables));
        return true;
    }
    catch (const Poco::Exception&)
    {
        return false;
    }
}

bool GuiSession::startWindowManager(std::string& messages)
{
    const std::string xprop = findProgram("xprop");
    if (findProgram("openbox").empty() || xprop.empty())
        return false;
    // The window manager is ready once it has marked the root window. One that
    // ended before (it could not open the display) is started again; what it
    // said is kept for the test's report.
    const Poco::TemporaryFile log;
    constexpr int kTries = 3;
    for (int attempt = 1; attempt <= kTries; ++attempt)
    {
        if (!launchClient("openbox", log.path()))
            return false;
        // The handle just pushed by launchClient.
        const Poco::ProcessHandle windowManager = processes_.back();
        bool ended = false;
        const bool ready = pollUntil(
            [&]
            {
                // tryWait returns -1 while the process runs, so ended turns true only once openbox
                // has exited.
                ended = Poco::Process::tryWait(windowManager) != -1;
                return ended || runWithDeadline(xprop, {"-root", "_NET_SUPPORTING_WM_CHECK"}, environment(),
                                                std::chrono::seconds(10))
                                        .output.find("window id") != std::string::npos;
            });
        // Success needs openbox both ready and still running.
        if (ready && !ended)
            return true;
        std::ifstream said(log.path());
        messages += "openbox (try " + std::to_string(attempt) + ") " + (ended ? "ended" : "was not ready") +
                    ": " + std::string(std::istreambuf_iterator<char>(said), {}) + "\n";
        // An openbox that is still running but not ready stays in processes_ for stop to end; only
        // one that ended is removed and retried.
        if (!ended)
            return false;
        processes_.pop_back();
    }
    return false;
}

bool GuiSession::start(bool withTray, std::string& reason)
{
    const std::string xvfb = findProgram("Xvfb");
    if (xvfb.empty())
    {
        reason = "Xvfb is not installed";
        return false;
    }
    // Xvfb picks a free display and writes its number to standard output.
    displayPipe_ = std::make_unique<Poco::Pipe>();
    // Without -noreset the server starts over whenever its last client leaves:
    // a window manager still starting while the readiness probe below comes and
    // goes would then lose its connection.
    processes_.push_back(Poco::Process::launch(
        "/bin/sh",
        {"-c", "exec " + xvfb + " -displayfd 1 -screen 0 1024x768x24 -nolisten tcp -noreset 2>/dev/null"},
        Poco::Path::current(), nullptr, displayPipe_.get(), nullptr));
    std::string number;
    Poco::PipeInputStream stream(*displayPipe_);
    // An empty first line means Xvfb exited without picking a display.
    std::getline(stream, number);
    if (number.empty())
    {
        reason = "Xvfb did not start";
        stop();
        return false;
    }
    display_ = ":" + number;
    std::string messages;
    // A window manager that fails is only reported; the session still starts.
    const bool managed = startWindowManager(messages);
    if (!messages.empty())
        std::cerr << (managed ? "The display's window manager started after:\n"
                              : "The display's window manager did not start:\n")
                  << messages;
    // trayer starts only when asked for and installed, and a failed launch is ignored.
    if (withTray && !findProgram("trayer").empty())
        launchClient(
            "trayer --edge top --align right --widthtype pixel --width 96 --height 32 --SetDockType true");
    return true;
}

void GuiSession::stop()
{
    // Clients first, the display last.
    for (auto process = processes_.rbegin(); process != processes_.rend(); ++process)
    {
        try
        {
            // Exceptions for processes that already ended are ignored, so every remaining handle
            // is still tried.
            Poco::Process::kill(*process);
            process->wait();
        }
        catch (const Poco::Exception&)
        {
        }
    }
    processes_.clear();
    // The pipe is released only after Xvfb, its writer, has been killed.
    displayPipe_.reset();
    display_.clear();
}
} // namespace Quarn::Monitor::Testing

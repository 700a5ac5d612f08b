#pragma once

// A private X display for the monitor's GUI tests: Xvfb, the window manager
// openbox and, when asked, the tray host trayer, each started by the session
// and ended by it (by process id). When Xvfb is not installed the session is
// unavailable and the GUI tests skip.

#include <Poco/Pipe.h>
#include <Poco/Process.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Quarn::Monitor::Testing
{
class GuiSession
{
public:
    GuiSession() = default;
    ~GuiSession();
    GuiSession(const GuiSession&) = delete;
    GuiSession& operator=(const GuiSession&) = delete;

    // Starts the display and its clients; false (with the reason) when Xvfb is
    // missing or does not start.
    bool start(bool withTray, std::string& reason);
    void stop();
    bool available() const { return !display_.empty(); }
    // ":<n>"
    const std::string& display() const { return display_; }
    // The variables a program needs to use the display.
    std::map<std::string, std::string> environment() const;

private:
    bool launchClient(const std::string& command, const std::string& output = "/dev/null");
    // Starts openbox and waits until it manages the display; false (with what
    // it said) when it did not.
    bool startWindowManager(std::string& messages);

    std::string display_;
    std::vector<Poco::ProcessHandle> processes_; // Xvfb first
    // Xvfb's standard output, kept open for as long as Xvfb runs.
    std::unique_ptr<Poco::Pipe> displayPipe_;
};

// Runs a program (with the session's environment added), collecting standard
// output and error; a program still running at the deadline is ended (by its
// process id) and reported with exit code -1.
struct TimedRun
{
    int exitCode = -1;
    bool timedOut = false;
    std::string output;
    std::string errors;
};
TimedRun runWithDeadline(const std::string& program, const std::vector<std::string>& arguments,
                         const std::map<std::string, std::string>& environment,
                         std::chrono::seconds deadline);

// The path of a program on PATH, or empty.
std::string findProgram(const std::string& name);
// Polls the condition every 20 ms until it holds or the deadline passes.
bool pollUntil(const std::function<bool()>& condition,
               std::chrono::seconds deadline = std::chrono::seconds(120));
} // namespace Quarn::Monitor::Testing

#pragma once

#include <functional>

namespace Quarn::Platform
{
// Console control events, numbered as on Windows.
constexpr int CTRL_C_EVENT = 0;
constexpr int CTRL_BREAK_EVENT = 1;
constexpr int CTRL_CLOSE_EVENT = 2;

// The event a signal stands for: SIGINT = CTRL+C, SIGQUIT = CTRL+BREAK,
// SIGHUP and SIGTERM = CLOSE; -1 for any other signal.
int consoleEventOfSignal(int signalNumber);

// Receives the event number; true means handled. When it answers false, the
// signal's default action ends the process.
using ConsoleControlHandler = std::function<bool(int event)>;

// Installs the handler (a later call replaces it). The four signals are blocked
// in the calling thread, and so in every thread it starts afterwards, and one
// thread of its own waits for them and calls the handler. Call it from the main
// thread before any other thread is started.
void setConsoleControlHandler(ConsoleControlHandler handler);
} // namespace Quarn::Platform

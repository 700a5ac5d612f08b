#pragma once

#include <csignal>

namespace Quarn::Platform
{
// The signals that ask a service to end: SIGINT, SIGQUIT, SIGTERM and SIGHUP.
sigset_t terminationSignals();

// Blocks the termination signals in the calling thread, and so in every thread
// it starts afterwards. A service calls it first thing in main, before any
// thread is started and before it forks into the background, so that only the
// thread that waits for them receives them.
void blockTerminationSignals();

// Waits until one of the termination signals arrives and returns its number.
// The signals must be blocked in every thread (blockTerminationSignals).
int waitForTerminationSignal();
} // namespace Quarn::Platform

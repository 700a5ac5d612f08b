#pragma once

// The part of a service's main that every service shares: start, wait for a
// termination signal, stop, and the exit code.

#include <functional>

namespace Quarn::Utils
{
// Runs `start`, waits for a termination signal (they must be blocked already,
// see platform/TerminationSignals.h), logs "Stop request received." and runs
// `stop`; returns 0. An exception from either is logged at error as the
// application's exit with error, `cleanUp` runs and the result is 70.
int runService(const std::function<void()>& start, const std::function<void()>& stop,
               const std::function<void()>& cleanUp);
} // namespace Quarn::Utils

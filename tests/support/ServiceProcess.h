#pragma once

// The steps the end-to-end tests take with an installed service: wait until it
// answers on its port, stop it with a termination signal, run it as a daemon
// with a pid file.

#include "support/InstalledTree.h"

#include <functional>
#include <map>
#include <string>

namespace Quarn::TestSupport
{
// True once a handshake as `component` (with the default secret) and a
// ClusterInfo are answered on the port of 127.0.0.1 within the time.
bool answersClusterInfo(unsigned port, const std::string& component, long milliseconds);

// Starts the program in the directory with the variables, expects `ready` to
// hold, sends it the signal and waits for its end. The run holds its exit code
// and standard error.
ProgramRun serveUntilSignal(const std::string& program, const std::string& directory,
                            const std::map<std::string, std::string>& environment,
                            const std::function<bool()>& ready, int signalNumber);

// Starts the program with --daemon --pidfile=<pidFile> and expects: the start
// exits with 0, `ready` holds, the pid file names a process that SIGTERM ends
// within the time, and the pid file is gone afterwards.
void expectDaemonServesAndStopsOnSigterm(const std::string& program, const std::string& directory,
                                         const std::map<std::string, std::string>& environment,
                                         const std::string& pidFile, const std::function<bool()>& ready,
                                         long stopMilliseconds);
} // namespace Quarn::TestSupport

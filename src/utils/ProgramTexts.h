#pragma once

#include <cstddef>

// Texts that several programs log or print at start-up and shutdown, file names
// of their configuration and logs, and their exit codes. Defined once here.

namespace Quarn::Utils::ProgramTexts
{
// The start-up line: name or description, version, build stamp, host name,
// operating-system name and version. Each program has its own build stamp.
inline constexpr const char* kStartLine = "%s starting v%s (built on %s) on host : %s (%s %s)";
inline constexpr const char* kBuiltOnScheduler = "Oct 26 2025 11:35:43";
inline constexpr const char* kBuiltOnAgent = "Oct 26 2025 11:35:55";
inline constexpr const char* kBuiltOnHook = "Oct 26 2025 11:35:39";
inline constexpr const char* kBuiltOnSolutionEnabler = kBuiltOnHook;
inline constexpr const char* kBuiltOnMonitor = "Oct 26 2025 11:35:40";

inline constexpr const char* kProductName = "Quarn";
inline constexpr const char* kRaisingPriority = "Raising process priority to High [recommended].";
inline constexpr const char* kLoadingConfigurationFiles = "Loading configuration files from '%s'";
inline constexpr const char* kListeningOnPort = "Listening on port %u";
inline constexpr const char* kStopRequestReceived = "Stop request received.";
inline constexpr const char* kCleaningUp = "Cleaning up ...";
inline constexpr const char* kShuttingDown = "Shutting down ...";

// A service's TCP server: the bind line (address, port), the listen backlog, and
// how long a stop waits for the open connections to end before it shuts their
// sockets down (and as long again after).
inline constexpr const char* kBindingServerSocket = "Binding server socket to %s:%u";
inline constexpr int kListenBacklog = 64;
inline constexpr int kShutdownDrainMilliseconds = 5000;
// Connection threads beyond the most connections kept open, for those that gave
// way and are still ending.
inline constexpr int kConnectionThreadsToSpare = 64;
// The fewest connections kept open after their handshake, however few
// descriptors the process may open.
inline constexpr size_t kMinOpenConnections = 64;

// A service's connections before their handshake (the peer address first). A
// connection is handed on once its first frame, the Connect, has arrived whole;
// it is closed when that takes longer than the handshake bound, when the frame
// announces more than kMaxFrameBeforeHandshake payload bytes (a Connect is well
// under 1 KiB), or when the peer sends no frame. At most
// kMaxConnectionsBeforeHandshake wait at once; the oldest gives way to a new one.
inline constexpr int kMaxFrameBeforeHandshake = 4096;
inline constexpr int kMaxConnectionsBeforeHandshake = 512;
inline constexpr const char* kBeforeHandshakeTimedOut =
    "Closing connection from '%s': no complete message within %d ms of connecting";
inline constexpr const char* kBeforeHandshakeTooLarge =
    "Closing connection from '%s': its first message announces %d bytes, more than the %d allowed before "
    "a handshake";
inline constexpr const char* kBeforeHandshakeNotAFrame =
    "Closing connection from '%s': it sent no message frame";
inline constexpr const char* kBeforeHandshakeGaveWay =
    "Closing connection from '%s': %z connections are waiting for their handshake";
inline constexpr const char* kAcceptFailed = "Failed to accept a connection : %s";

// A service's connection after its handshake: the message name, or what ended
// its thread.
inline constexpr const char* kUnknownMessage = "Received Unknown Msg of Name : %s";
inline constexpr const char* kFailedToSend = "Failed to send msg : %s";
inline constexpr const char* kHandlerError = "Network socket handler exited with error : %s";
inline constexpr const char* kHandlerUnknownError = "Network socket handler exited with error";

// The agent's uuid, logged by the agent and by the programs that read it.
inline constexpr const char* kAgentUuidIs = "Agent UUID is %s";

// The clients of the scheduler (agent, hook, monitor): the cluster's state as
// asked for and as it changes.
inline constexpr const char* kClusterInfoError = "Get Cluster Info gives response error : '%u : %s'";
inline constexpr const char* kClusterInfoTook = "Getting Cluster Info from Scheduler took %0.3f secs";
inline constexpr const char* kClusterSlots = "Cluster now has %u slots";
inline constexpr const char* kAgentBuilding = "Agent '%s' '%s:%u' is building '%s'";
inline constexpr const char* kClosedByPeer = "Connection '%s' was closed by peer.";

// What a program started by a build (the hook, the solution enabler) logs of
// where it runs, and the cores of the machine.
inline constexpr const char* kCurrentWorkingPath = "Current Working Path '%s'";
inline constexpr const char* kProcessCommandPath = "Process commandPath '%s'";
inline constexpr const char* kLocalMachineCores = "Local Machine has %u logical cores";

// What the scheduler tells of caching within the cluster, logged by the
// services and the hook ("enabled" or "disabled").
inline constexpr const char* kCachingWithinCluster = "Caching within the cluster is %s";
inline constexpr const char* kEnabled = "enabled";
inline constexpr const char* kDisabled = "disabled";

// The option every service and the hook define
inline constexpr const char* kHelpOption = "help";
inline constexpr const char* kHelpShortOption = "h";
inline constexpr const char* kHelpDescription = "display argument help information";
inline constexpr const char* kHelpUsage = "OPTIONS";

// Addresses and ports (the first value is the configuration key that was missing)
inline constexpr const char* kNoAddressConfig =
    "No config found for '%s' - defaulting to network interface '%s' and address '%s'";
inline constexpr const char* kNoAddressConfigNoInterface =
    "No config found for '%s' and no default network interface - defaulting to address '%s'";
inline constexpr const char* kLoopbackAddress = "127.0.0.1";
inline constexpr const char* kInvalidPort = "Port '%s' of '%s' is not a port number (1..65535)";

// A server's refusal of a handshake: sender host name, peer address, then the
// component, or the client's and the server's versions.
inline constexpr const char* kHandshakeInvalidSecret =
    "Client '%s' '%s' failed connection handshake with invalid cluster_secret_key)";
inline constexpr const char* kHandshakeInvalidComponent =
    "Client '%s' '%s' failed connection handshake with invalid component '%s')";
inline constexpr const char* kHandshakeRefusalsUnlogged =
    "%u more connection handshakes from '%s' were refused since the last line for the same reason";
// A Connect from an account of this machine as a component it may not be
// (sender host name, peer address, the account's user id, the component).
inline constexpr const char* kHandshakeAccountRefused =
    "Client '%s' '%s' of the account %ld failed connection handshake: the account may not connect as '%s'";
inline constexpr const char* kHandshakeVersionMismatch =
    "Client '%s' '%s' failed connection handshake with version mismatch (theirs: '%s', ours: '%s')";

// File names: "<program>.xml", "<program>.dynamic.xml", "<program>.log" for the
// long-running programs, "<program>.<process id>.log" for those that run once.
inline constexpr const char* kConfigFileExtension = ".xml";
inline constexpr const char* kDynamicConfigFileExtension = ".dynamic.xml";
inline constexpr const char* kLogFileName = "%s.log";
inline constexpr const char* kProcessLogFileName = "%s.%u.log";

// Exit codes
inline constexpr int kExitOk = 0;
// The run failed (no solution processed, no response file, no build environment).
inline constexpr int kExitFailed = 1;
// An exception left a program's main (POCO's EXIT_DATAERR).
inline constexpr int kExitDataError = 65;
// An exception left a service's run (POCO's EXIT_SOFTWARE).
inline constexpr int kExitSoftware = 70;
// The command line could not be processed (POCO's EXIT_CONFIG).
inline constexpr int kExitConfig = 78;
} // namespace Quarn::Utils::ProgramTexts

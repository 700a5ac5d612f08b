#pragma once

// Fixed texts of the foundation helpers: log lines, configuration keys, file
// names, registry places. Defined here once; code and tests use these names.

namespace Quarn::Utils::Texts
{
// File utilities
// The line after the kept part of a long text: <bytes>
inline constexpr const char* TEXT_LEFT_OUT = "[Quarn] %s more bytes were left out here";
inline constexpr const char* FILE_NOT_REGULAR = "not a regular file";
inline constexpr const char* FILE_COPY_FAILED = "File copy of '%s' to '%s' failed with error '%s' '%s'";
inline constexpr const char* FILE_WRITE_FAILED = "Writing new file '%s' failed with error '%s'";
inline constexpr const char* FILE_REPLACE_FAILED = "Writing file '%s' failed with error '%s'";

// Configuration
inline constexpr const char* CONFIG_READ_ERROR =
    "Error reading Config file for key '%s'. Error is '%s' '%s', '%s'";
inline constexpr const char* COMMON_CONFIG_FILE_NAME = "quarn-common.xml";
inline constexpr const char* AGENT_CONFIG_FILE_NAME = "quarn-agent.xml";
inline constexpr const char* AGENT_DYNAMIC_CONFIG_FILE_NAME = "quarn-agent.dynamic.xml";
// The cluster secret's own file, beside quarn-common.xml: readable by root and
// the service account only, in the installed layout.
inline constexpr const char* CLUSTER_SECRET_CONFIG_FILE_NAME = "quarn-cluster-secret.xml";
// An optional configuration file a program goes on without (the reason).
inline constexpr const char* CONFIG_FILE_SKIPPED = "Going on without a configuration file: %s";
// The account the services run as in the installed layout (and their group).
inline constexpr const char* SERVICE_ACCOUNT_NAME = "quarn";
inline constexpr const char* SCHEDULER_CONFIG_FILE_NAME = "quarn-scheduler.xml";
inline constexpr const char* MONITOR_CONFIG_FILE_NAME = "quarn-monitor.xml";
inline constexpr const char* HOOK_CONFIG_FILE_NAME = "quarn-cl.xml";
inline constexpr const char* KEY_DATA_DIRECTORY_PATH = "data_directory_path";
inline constexpr const char* KEY_CACHE_DIRECTORY_PATH = "cache.cache_directory_path";
inline constexpr const char* KEY_LOGGING_OUTPUT_DIRECTORY_PATH = "logging.output_directory_path";
inline constexpr const char* KEY_CLUSTER_SECRET_KEY = "cluster_secret_key";
inline constexpr const char* CONFIG_SAVE_FAILED = "Saving configuration file '%s' failed with error '%s'";
// A configuration file that is not read, and what fixes it (the layout the install gives).
inline constexpr const char* CONFIG_FILE_NOT_TRUSTED =
    "the configuration file '%s' belongs to the account %ld, and only the files of root, of the service "
    "account quarn and of this program's account are read. The install writes it as root:quarn, mode 0640, "
    "in a folder root:quarn 2750: remove it and run the install again as root";
inline constexpr const char* CONFIG_FILE_UNREADABLE =
    "the configuration file '%s' cannot be read (%s). The install writes it as root:quarn, mode 0640, in a "
    "folder root:quarn 2750, readable by the members of the group quarn: run the install again as "
    "root, and add this user to the group quarn";
inline constexpr const char* CONFIG_FILE_MISSING =
    "the configuration file '%s' is missing, and this program does not write it in a folder of another "
    "account. The install writes it as root:quarn, mode 0640: run the install again as root";

// What the programs log when an exception leaves their main
inline constexpr const char* APP_TRAPPED_SIGNAL = "QuarnApplication trapped signal '%s '%d''";
inline constexpr const char* APP_EXITED_WITH_ERROR_CODE = "QuarnApplication exited with error '%s '%d''";
inline constexpr const char* APP_EXITED_WITH_ERROR = "QuarnApplication exited with error '%s'";
inline constexpr const char* APP_EXITED_WITH_UNKNOWN_ERROR = "QuarnApplication exited with unknown error";

// Logging set-up
inline constexpr const char* LOG_PATTERN = "QUARN : %L%Y%m%d %H:%M:%S.%i %q [%I] %t";
inline constexpr const char* LOG_SEPARATOR_LINE = "---------------------------------------------------";
inline constexpr const char* LOG_LEVEL_SET = "Log level set to %d";
// Written to standard error once, when the log file cannot be opened or written.
inline constexpr const char* LOG_FILE_FAILED =
    "QUARN : cannot write the log file '%s' (%s); its lines go to the console only from now on";
// The reasons a log file's name is not used.
inline constexpr const char* LOG_FILE_NAME_IS_LINK = "a link is at its name and is never written through";
inline constexpr const char* LOG_FILE_NAME_TAKEN =
    "its name is taken by a file of another account or with other names, which is never written to";
inline constexpr const char* LOG_FILE_NAME_NOT_FILE = "what is at its name is no regular file";

// Semaphore sets
inline constexpr const char* SEMAPHORE_SIGNAL_ERROR_PREFIX = "cannot signal semaphore";
inline constexpr const char* SEMAPHORE_SIGNAL_FAILED =
    "Semaphores::broadcast caught 'cannot signal semaphore' exception";
inline constexpr const char* SEMAPHORE_BROADCAST_EXCEPTION = "Semaphores::broadcast caught exception : %s";
inline constexpr const char* SEMAPHORE_BROADCAST_STD_EXCEPTION =
    "Semaphores::broadcast caught exception : '%s'";
inline constexpr const char* SEMAPHORE_BROADCAST_UNKNOWN_EXCEPTION = "Semaphores::broadcast caught exception";

// Network interface
inline constexpr const char* ADAPTER_LIST_FAILED = "Call to GetAdaptersAddresses failed with error: %d";
} // namespace Quarn::Utils::Texts

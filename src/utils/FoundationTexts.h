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
inline constexpr const char* KEY_DATA_DIRECTORY_PATH = "data_directory_path";
inline constexpr const char* KEY_CACHE_DIRECTORY_PATH = "cache.cache_directory_path";
inline constexpr const char* KEY_LOGGING_OUTPUT_DIRECTORY_PATH = "logging.output_directory_path";
inline constexpr const char* KEY_CLUSTER_SECRET_KEY = "cluster_secret_key";
inline constexpr const char* CONFIG_SAVE_FAILED = "Saving configuration file '%s' failed with error '%s'";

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

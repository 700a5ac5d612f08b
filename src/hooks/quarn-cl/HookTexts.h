/*
 * Every text is an inline constexpr pointer to a string literal, so each translation unit that
 * includes the header sees one definition and nothing is built at start-up. Many texts are
 * templates whose placeholders (%s, %u, %d, %ld, %lu, %0.3f, %b, %%) the caller fills in order.
 * Changing a template therefore means changing the number, order or type of the arguments that
 * every caller passes. Some names only alias constants of the shared Utils headers, so editing
 * those headers changes the hook's lines too.
 */
#pragma once

// Fixed texts of the compiler hook: log lines, output lines, configuration keys,
// environment variables and file names. Defined here once and used everywhere.

#include "utils/ConfigKeys.h"
#include "utils/FoundationTexts.h"
#include "utils/ProgramTexts.h"

namespace Quarn::Hook::Texts
{
// Application
inline constexpr const char* APP_NAME = "quarn-cl";
inline constexpr const char* DESCRIPTION = "Quarn hook for MS VC++";
inline constexpr const char* BANNER = "--------------------  Build is powered by Quarn  --------------------";
// Aliases such as this one and the four exit texts below are the very pointers of
// Utils::ProgramTexts and Utils::Texts, so the hook prints exactly what the other programs print
// for these cases.
inline constexpr const char* CURRENT_WORKING_PATH = Utils::ProgramTexts::kCurrentWorkingPath;
inline constexpr const char* PROCESS_COMMAND_PATH = Utils::ProgramTexts::kProcessCommandPath;
// The seconds come as a double and print with three decimals: 12.3456 shows as "Took 12.346 secs".
inline constexpr const char* FINISHED_BUILD = "Finished build. Took %0.3f secs";
inline constexpr const char* SHUTDOWN_COMPLETE = "Shutdown complete";
inline constexpr const char* TRAPPED_SIGNAL_EXCEPTION = Utils::Texts::APP_TRAPPED_SIGNAL;
inline constexpr const char* EXITED_WITH_ERROR_CODE = Utils::Texts::APP_EXITED_WITH_ERROR_CODE;
inline constexpr const char* EXITED_WITH_ERROR = Utils::Texts::APP_EXITED_WITH_ERROR;
inline constexpr const char* EXITED_WITH_UNKNOWN_ERROR = Utils::Texts::APP_EXITED_WITH_UNKNOWN_ERROR;
inline constexpr const char* LOGGING_TO = "Logging to '%s'";
inline constexpr const char* LOADING_CONFIGURATION = "Loading configuration from '%s'";
// Takes the argument's position as %d, then its text as %s, in that order: position 2 with text
// /nologo reads Arg 2='/nologo'.
inline constexpr const char* ARG_LINE = "Arg %d='%s'";
inline constexpr const char* RESPONSE_FILE_MISSING = "msbuild cl.exe response file does not exist '%s'";
inline constexpr const char* RESPONSE_FILE_SAVED = "msbuild cl.exe response file saved here '%s'";
inline constexpr const char* RESPONSE_FILE_UNREADABLE = "msbuild cl.exe response file could not be read '%s'";
// FF FE is the byte-order mark of UTF-16 little-endian text; the line tells the reader that the
// two leading bytes are dropped whatever they hold.
inline constexpr const char* RESPONSE_FILE_NO_BYTE_ORDER_MARK =
    "msbuild cl.exe response file '%s' does not begin with the byte-order mark FF FE; its first two bytes "
    "are ignored";
// A UTF-16 code unit is two bytes, so a file of odd length, say 1001 bytes, leaves one last byte
// with no partner.
inline constexpr const char* RESPONSE_FILE_ODD_BYTE =
    "msbuild cl.exe response file '%s' ends in an odd byte, which is ignored";
// %lu expects an unsigned long, the width of a Windows DWORD, so the code passed must have that
// type to fill these four lines.
inline constexpr const char* TRAPPED_CTRL_C = "QuarnApplication trapped CTRL+C signal %lu";
inline constexpr const char* TRAPPED_CTRL_BREAK = "QuarnApplication trapped CTRL+BREAK signal %lu";
inline constexpr const char* TRAPPED_CLOSE = "QuarnApplication trapped CLOSE signal %lu";
inline constexpr const char* TRAPPED_OTHER_SIGNAL = "QuarnApplication trapped signal %lu";
inline constexpr const char* STOPPING_GRACEFULLY = "QuarnApplication stopping gracefully...";
inline constexpr const char* FINISHED_STOPPING = "QuarnApplication finished stopping";

// Configuration keys and environment variables
inline constexpr const char* DEFAULT_LOGGING_LEVEL = "warning";
inline constexpr const char* KEY_SUBMISSION_MIN_CAPACITY = Utils::ConfigKeys::kSubmissionMinCapacity;
inline constexpr const char* KEY_SUBMISSION_MAX_CAPACITY = Utils::ConfigKeys::kSubmissionMaxCapacity;
// A dotted key names a nested element of the default settings text: this one is <min_capacity>
// inside <pre_processing_thread_pool>.
inline constexpr const char* KEY_PRE_PROCESSING_MIN_CAPACITY = "pre_processing_thread_pool.min_capacity";
inline constexpr const char* KEY_PRE_PROCESSING_MAX_CAPACITY = "pre_processing_thread_pool.max_capacity";
inline constexpr const char* KEY_SLEEP_AFTER_SUBMISSION = Utils::ConfigKeys::kSleepAfterSubmission;
inline constexpr const char* KEY_BUILDER_TEMPORARY_WORK_PATH = Utils::ConfigKeys::kBuilderTemporaryWorkPath;
inline constexpr const char* KEY_APPLICATION_DIR = Utils::ConfigKeys::kApplicationDir;
// Names <no_progress_timeout_seconds> inside <agent>, which the default settings text holds only
// as an XML comment, so that text alone sets no timeout.
inline constexpr const char* KEY_NO_PROGRESS_TIMEOUT = "agent.no_progress_timeout_seconds";
inline constexpr const char* ENV_TRACKER_INTERMEDIATE = "TRACKER_INTERMEDIATE";
// VisualStudioVersion, VCToolsVersion, VSCMD_ARG_TGT_ARCH, WindowsSDKVersion and INCLUDE are
// variables that a Visual Studio developer prompt sets.
inline constexpr const char* ENV_VISUAL_STUDIO_VERSION = "VisualStudioVersion";
inline constexpr const char* ENV_VC_TOOLS_VERSION = "VCToolsVersion";
inline constexpr const char* ENV_TARGET_ARCH = "VSCMD_ARG_TGT_ARCH";
inline constexpr const char* ENV_INCLUDE = "INCLUDE";
// Windows matches environment variable names without regard to case, so "Path" also finds a
// variable spelled PATH.
inline constexpr const char* ENV_PATH = "Path";
inline constexpr const char* ENV_WINDOWS_SDK_VERSION = "WindowsSDKVersion";

// File names
inline constexpr const char* RESPONSE_COPY_FILE_NAME = "quarn-cl.%u.rsp";
// Unlike RESPONSE_COPY_FILE_NAME, these two names take no number, so every run that writes one
// uses the same name.
inline constexpr const char* VCVARSALL_ENV_FILE_NAME = "quarn-cl-vcvarsall-bat.env";
inline constexpr const char* INHERITED_ENV_FILE_NAME = "quarn-cl-inherited.env";
inline constexpr const char* ENV_FILE_NOT_WRITTEN = "Could not write environment file '%s'";

// Agent client
inline constexpr const char* CONNECTING_TO_AGENT = "Connecting to Agent at '%s:%u'";
inline constexpr const char* CONNECTED_TO_AGENT = "Succesfully connected to Agent at '%s:%u'";
inline constexpr const char* FAILED_TO_CONNECT = "Failed to connect to Agent at '%s:%u'";
// Adds the seconds waited, as a double, after host and port.
inline constexpr const char* HANDSHAKE_TIMED_OUT =
    "Connection handshake with Agent at '%s:%u' gave no answer within %0.3f secs";
// Takes only the seconds waited.
inline constexpr const char* REQUEST_TIMED_OUT = "Request to Agent gave no answer within %0.3f secs";
inline constexpr const char* AGENT_LOST =
    "The local Agent at '%s:%u' no longer answers. The sources not yet built are compiled without it";
// Takes the folder, then the text of the reason.
inline constexpr const char* SESSION_FOLDER_NOT_PRIVATE =
    "The session folder '%s' could not be limited to this user and the Agent's account : %s";
inline constexpr const char* SESSION_FOLDER_GROUP_SHARED =
    "The file system of '%s' keeps no access lists : the session folder is shared with the group";
// The one notice of a build whose agent cannot reach its session folder, before its first source.
inline constexpr const char* SESSION_UNREACHABLE =
    "Quarn Build Cluster is not used by this build: the local Agent cannot reach the session folder '%s' "
    "(%s). Every source is compiled here";
// The one notice of a build whose agent's port is held by a program of another
// account than the services' (the service stopped, and someone else listens
// there): nothing of the build goes to it.
inline constexpr const char* AGENT_NOT_THE_SERVICES =
    "Quarn Build Cluster is not used by this build: the program on the local Agent's port '%s:%u' runs as "
    "%s, not as the services' account or root. Nothing is sent to it; every source is compiled here";
// Reads as the phrase after "runs as" in AGENT_NOT_THE_SERVICES, as in "runs as the account 1001";
// %ld needs a long.
inline constexpr const char* AGENT_ACCOUNT_NUMBER = "the account %ld";
// The phrase for the same place when the connection names no account.
inline constexpr const char* AGENT_ACCOUNT_NOT_FOUND = "an account its connection does not tell";
inline constexpr const char* REASON_AGENT_ACCOUNT_UNKNOWN =
    "the account the local Agent runs as could not be found from its connection";
// Takes three arguments in order: the folder, the number of its owner and the number of the
// agent's account, both numbers as long.
inline constexpr const char* REASON_WORK_FOLDER_NOT_AGENTS =
    "its work folder '%s' belongs to the account %ld, not to the account %ld the local Agent runs as nor to "
    "root or the service account";
inline constexpr const char* SESSION_FOLDER_REMOVED = "Removed the session folder '%s'";
inline constexpr const char* SESSION_FOLDER_NOT_REMOVED = "The session folder '%s' was not removed : %s";
// The %s is the text that the agent gave back.
inline constexpr const char* AGENT_STOPPING = "The local Agent gave '%s' back : it is stopping";
// The message comes first, then the numeric code as %u.
inline constexpr const char* HANDSHAKE_ERROR = "Connection handshake with Agent gives error : '%s' [%u]";
// Unlike HANDSHAKE_ERROR, the code comes before the message here, so the arguments go in the
// opposite order.
inline constexpr const char* BUILD_ENVIRONMENT_ERROR =
    "Get Build Environment msg gives response error : '%u : %s'";
inline constexpr const char* BUILD_ENVIRONMENT_TOOK = "Getting Build Environment from Agent took %0.3f secs";
// This line and the next take the value the agent sent, so the log shows exactly which compiler or
// work path was refused.
inline constexpr const char* BUILD_ENVIRONMENT_UNTRUSTED_CL_EXE =
    "Build Environment from Agent names the compiler '%s', which is no cl.exe of a toolset installed here. "
    "Building without the Agent";
inline constexpr const char* BUILD_ENVIRONMENT_UNTRUSTED_WORK_PATH =
    "Build Environment from Agent names the work path '%s', which is no absolute, existing directory "
    "(links refused). Building without the Agent";
inline constexpr const char* CLUSTER_INFO_ERROR = Utils::ProgramTexts::kClusterInfoError;
inline constexpr const char* CLUSTER_INFO_TOOK = "Getting Cluster Info from Agent took %0.3f secs";
inline constexpr const char* CACHING_WITHIN_CLUSTER = Utils::ProgramTexts::kCachingWithinCluster;
inline constexpr const char* CACHING_ENABLED = "enabled";
inline constexpr const char* CACHING_DISABLED = "disabled";
// Slot counts, here and in LOCAL_SLOTS, are passed as unsigned values for %u.
inline constexpr const char* CLUSTER_SLOTS = "Cluster has %u slots";
inline constexpr const char* CLUSTER_OFFLINE =
    "Quarn Build Cluster is offline. Proceeding to build without using the Cluster";
inline constexpr const char* LOCAL_SLOTS = "Local Machine has %u Quarn CPU Slots";
inline constexpr const char* SESSION_CANCEL_FAILED = "Send of BuildSessionCancel to Agent had error";
// Takes a text, then the seconds.
inline constexpr const char* SESSION_CANCEL_TOOK =
    "Send of BuildSessionCancel for '%s' to Agent took %0.3f secs";
// Takes two texts, each shown in quotes.
inline constexpr const char* SUBMIT_ERROR = "Submitting BuildJob had error : '%s' '%s'";
inline constexpr const char* SUBMIT_TOOK = "Submitting BuildJob '%s' to Agent took %0.3f secs";
inline constexpr const char* PROGRESS_TOOK = "Send of BuildJobProgress for '%s' to Agent took %0.3f secs";
inline constexpr const char* PROGRESS_FAILED = "Send of BuildJobProgress to Agent had error for '%s'";
// Takes the minimum, then the maximum, both as %d; SUBMISSION_POOL_CAPACITY takes them the same
// way.
inline constexpr const char* PRE_PROCESSING_POOL_CAPACITY =
    "Pre-Processing ThreadPool has min capacity %d and max capacity %d";
// The pre-processing pool is named "BuildJobs" and the submission pool "SubmitJobs", so log lines
// under BuildJobs belong to pre-processing.
inline constexpr const char* PRE_PROCESSING_POOL_NAME = "BuildJobs";
inline constexpr const char* MAX_PRE_PROCESSING_JOBS =
    "Max pre-processing jobs running. Waiting till some finish...";
inline constexpr const char* STARTING_PRE_PROCESSING =
    "Starting thread in PreProcessingThreadPool for '%s'. PreProcessingThreadPool now has %d threads";
inline constexpr const char* CANCELLATION_CANCELLING_TASKS =
    "Cancellation is cancelling PreProcessingTaskManager threads...";
inline constexpr const char* CANCELLATION_JOINING_TASKS =
    "Cancellation is waiting to joinAll PreProcessingTaskManager threads...";
inline constexpr const char* CANCELLATION_STOPPING_POOL =
    "Cancellation is stopping JobSubmissionThreadPool threads...";
inline constexpr const char* DETECTED_ENVIRONMENT =
    "Process commandName '%s', Target Architecture '%s', vcToolsVersion='%s', windowsSDKVersion='%s'";
inline constexpr const char* INVOKED_FROM = "msbuild cl.exe invoked from exe '%s'";
inline constexpr const char* NO_LOCAL_AGENT =
    "No connection to the local Agent. Quarn Build Cluster is not available. Proceeding to build without "
    "using the Cluster";
inline constexpr const char* LOGICAL_CORES = Utils::ProgramTexts::kLocalMachineCores;
inline constexpr const char* SUBMISSION_POOL_CAPACITY =
    "Job Submission ThreadPool has min capacity %d and max capacity %d";
inline constexpr const char* SUBMISSION_POOL_NAME = "SubmitJobs";
inline constexpr const char* JOB_THREAD_PREFIX = "BuildJob_";
inline constexpr const char* NO_BUILD_ENVIRONMENT =
    "No Build Environment found for '%s', Target Arch '%s', VC Tools Version '%s', Windows SDK Version '%s'";
inline constexpr const char* MAX_JOBS_SUBMITTED = "Max jobs submitted. Waiting till some finish...";
inline constexpr const char* MAX_COMPILE_JOBS_SUBMITTED =
    "Max compile jobs submitted. Waiting till some finish...";
// Takes the file, then the number of threads now running as %d.
inline constexpr const char* STARTING_JOB_THREAD =
    "Starting thread for Job for file '%s'. Job Submission ThreadPool now has %d threads running.";
inline constexpr const char* JOB_THREAD_POOL_FULL =
    "Failed to start thread for Job for file '%s'. Job Submission ThreadPool is full. Will try again in a "
    "moment...";
inline constexpr const char* FINISHING_LOOP = "Finishing main job submission loop. Cleaning up...";
inline constexpr const char* FINISHED_LOOP = "Finished main job submission loop";
// The count as %d comes before the bracketed %s.
inline constexpr const char* WAITING_FOR_JOBS = "Waiting for '%d' jobs to finish...[%s]";
inline constexpr const char* SUMMARY_HEADER = "============   Quarn Build Summary   ============";
// Takes eleven values: the name, then six times at three decimals, the cache hit as %b, the
// builder, a suffix and the status. The suffix %s directly follows the builder's closing quote, so
// an empty suffix gives "BuiltBy 'x'. OK". SUMMARY_ATTEMPTS gives "BuiltBy 'x' with 3 compile
// attempts. OK".
inline constexpr const char* SUMMARY_JOB_LINE =
    "JobItem '%s' : Duration %0.3f secs (pre-proc %0.3f, compile %0.3f), Elapsed %0.3f secs (pre-proc %0.3f, "
    "compile %0.3f). CacheHit=%b. BuiltBy '%s'%s. %s";
// Begins with a space because it lands right after the closing quote of the builder's name.
inline constexpr const char* SUMMARY_ATTEMPTS = " with %u compile attempts";
// One of these two words fills the last %s of SUMMARY_JOB_LINE.
inline constexpr const char* SUMMARY_OK = "OK";
inline constexpr const char* SUMMARY_FAILED = "FAILED";
// The ratio prints with one decimal, followed by a literal percent sign from %%. The value must
// already be a percentage, so 3 hits of 12 compiles should pass 25.0 to read 25.0%.
inline constexpr const char* SUMMARY_TOTALS_COMPILES =
    "Totals : compiles %u, cache hits %u, Cache Hit ratio %0.1f%%";
// Takes three counts as %u, in the order the sentence names them.
inline constexpr const char* SUMMARY_TOTALS_ROADS =
    "Totals : sources built through the Cluster %u, served from a cache %u, built here after a failed "
    "Cluster attempt %u";
// Takes two times with two decimals, then the retry count as %u.
inline constexpr const char* SUMMARY_TOTALS_TIMES =
    "Totals : compile time %0.2f secs, pre-proc time %0.2f secs, build retries %u";
inline constexpr const char* SUMMARY_NO_AGENT =
    "No connection to the local Agent. Quarn Build Cluster was not available for use by this build";
inline constexpr const char* SUMMARY_NO_CLUSTER =
    "No connection to the Cluster. Quarn Build Cluster was not available for use by this build";
inline constexpr const char* CANCELLING_FOR = "Cancelling for '%s'";
inline constexpr const char* CANCELLING_JOB_ITEM = "Cancelling pending/running build job item '%s'";
inline constexpr const char* CANCELLATION_CLOSING_JOB_SOCKET =
    "Cancellation is closing socket for Build Job '%s'";
inline constexpr const char* CANCELLATION_NON_GRACEFUL = "Cancellation starting non-graceful shutdown...";
inline constexpr const char* CANCELLATION_CLOSING_MAIN_SOCKET = "Cancellation is closing main socket";

// Job submission
inline constexpr const char* SUBMIT_THREAD_STARTED = "SubmitJob thread started for '%s'";
inline constexpr const char* SUBMIT_THREAD_FINISHING = "SubmitJob thread finishing for '%s'";
inline constexpr const char* SUBMIT_THREAD_FINISHED = "SubmitJob thread finished for '%s'";
// This line and those that follow take only the source's name.
inline constexpr const char* STARTING_BUILD = "Starting build of '%s'";
inline constexpr const char* BUILD_WITHOUT_CLUSTER = "No connection to the Cluster. Quarn Build Cluster is "
                                                     "not available. Proceeding to build '%s' without the "
                                                     "Cluster";
inline constexpr const char* BUILD_WITHOUT_LOST_AGENT =
    "The local Agent was lost. Proceeding to build '%s' without it";
inline constexpr const char* BUILD_WITHOUT_JOB_CONNECTION =
    "The connection to the local Agent for '%s' was lost. Proceeding to build it without the Agent";
inline constexpr const char* BUILD_WITHOUT_PROGRESS =
    "The local Agent answers but gave no job of the build a result while '%s' waited. Proceeding to build "
    "it without the Agent";
inline constexpr const char* BUILD_WITH_PRECOMPILED_HEADER =
    "Building '%s' on this machine: a compile that creates or uses a precompiled header is built where "
    "the header is";
inline constexpr const char* BUILD_WITHOUT_SESSION =
    "Building '%s' here: the local Agent cannot reach the session folder";
// The one notice of a run whose cluster failed for a reason of this machine.
inline constexpr const char* CLUSTER_FAILED_HERE =
    "Quarn Build Cluster failed to build '%s' for a reason of this machine, not of the source: %s. The "
    "sources that the Cluster fails to build so are compiled here";
inline constexpr const char* BUILD_TO_CONFIRM_FAILURE =
    "The compile of '%s' through the Cluster failed. Compiling the source here to confirm it";
inline constexpr const char* ATTEMPTS_EXCEEDED =
    "Build Job attempts for '%s' exceeded maximum attempts. Giving up. Check Agent logs for errors.";
inline constexpr const char* ATTEMPT_FAILED = "Build Job attempt for '%s' failed. Will try again...";
inline constexpr const char* SUBMIT_RUN_ERROR = "SubmitJobRunnable::run() exited with error";
inline constexpr const char* WAITING_ON_RESULT = "Waiting on [compile] Build Job Result for '%s'";
// Takes the source, the status as %d, the cache hit as %b and the builder, then the time taken and
// the elapsed time, each with three decimals.
inline constexpr const char* RESULT_RECEIVED =
    "Build Job Result [compile] received for '%s'. Status '%d'. CacheHit=%b. Built by '%s'. Took %0.3f secs "
    "(elapsed %0.3f secs)";

// Pre-processing task
inline constexpr const char* PRE_PROC_TASK_PREFIX = "BuildPreProcTask_";
inline constexpr const char* PRE_PROC_TASK_FINISHING = "BuildPreProcTask thread finishing for '%s'";
inline constexpr const char* PRE_PROC_TASK_ERROR = "BuildPreProcTask::runTask() thread exited with error";
// The second %s fits a text that KeptMacrosCheck::find returns, such as "__COUNTER__" or "GCC
// dependency".
inline constexpr const char* FULL_PRE_PROCESSING =
    "Pre-processing '%s' with its macros expanded: its text holds '%s', which a compile of it "
    "with the macros kept would not read as this machine does";
// Takes four texts in order: the source, the name it gives, the header it entered and the word
// found in that header's text.
inline constexpr const char* FULL_PRE_PROCESSING_FIRST =
    "Pre-processed '%s' with its macros expanded first, as it names '%s': it entered '%s', whose text holds "
    "'%s', which a compile of it with the macros kept would not read as this machine does";
inline constexpr const char* FULL_PRE_PROCESSING_NOT_NEEDED =
    "Pre-processing '%s' again with its macros kept: it names '%s', but entered no header whose text asks "
    "for the full pre-processing";
// A source pre-processed in full whose compile reported diagnostics: they name
// the lines and columns of the expanded text, so the report shown is that of a
// syntax-only compile of the source as written.
inline constexpr const char* ARG_SYNTAX_ONLY = "/Zs";
// ARG_SYNTAX_ONLY is cl.exe's /Zs, which checks syntax and writes no object.
inline constexpr const char* REPORT_OF_SOURCE_AS_WRITTEN =
    "The compile of '%s' pre-processed in full reported diagnostics of its expanded text: showing the report "
    "of a syntax-only compile of the source as written";
// Takes the source, then the exit code of the syntax-only compile as %d.
inline constexpr const char* REPORT_OF_SOURCE_NOT_MADE =
    "The syntax-only compile of '%s' did not succeed as the compile pre-processed in full did (exit code "
    "%d): showing the report of that compile";
inline constexpr const char* UNKNOWN = "unknown";

// Builder: "%s" takes the stage, "[compile]" or "[pre-processing]"
inline constexpr const char* STAGE_COMPILE = "[compile]";
inline constexpr const char* STAGE_PRE_PROCESSING = "[pre-processing]";
// Takes the stage, the source, then three more texts inside the parentheses; BUILDING_ARGS takes
// the stage, the architecture and the argument line.
inline constexpr const char* BUILDING = "msbuild cl.exe %s building '%s' ('%s', '%s', '%s')";
inline constexpr const char* BUILDING_ARGS = "msbuild cl.exe %s arch '%s', args '%s'";
inline constexpr const char* CHECKING_STATUS =
    "Checking on status of the %s running instance of cl.exe for '%s'...";
inline constexpr const char* KILLING_PROCESS = "msbuild cl.exe %s cancelled (killing process) for '%s'";
inline constexpr const char* STILL_RUNNING = "cl.exe %s still running for '%s'";
// Takes the stage, the exit code as %d, a text, the source and the seconds, in that order.
inline constexpr const char* RETURNED_WITH = "cl.exe %s returned with '%d' '%s' for '%s'. Took %0.3f secs";
inline constexpr const char* TRACKER_MESSAGE = "cl.exe %s output for '%s' contained Tracker msg";
inline constexpr const char* OUTPUT_FOLLOWS = "cl.exe %s output for '%s' follows ...";
inline constexpr const char* SENDING_RESULT = "Sending %s Build Job Result of '%s' for '%s'";
inline constexpr const char* LAUNCH_ERROR = "Launch cl.exe %s had error %s";
// Takes the stage, the numeric error as %d, then its text.
inline constexpr const char* LAUNCH_EXCEPTION_OUTPUT =
    "Launch cl.exe %s had system exception : error '%d' '%s'";

// Compiler output (the rules and the error line are the compile step's)
inline constexpr const char* REASON_COMPILE_FAILED = "the compile did not succeed (exit code %d)";
// The REASON_ texts are lower-case clauses with no closing stop, so they read well after a colon
// or inside the parentheses of another line.
inline constexpr const char* REASON_EXCEPTION = "the compile could not be run: %s";
inline constexpr const char* REASON_PRE_PROCESSING_FAILED = "the pre-processing did not succeed";
inline constexpr const char* REASON_PRE_PROCESSING_NOT_RUN = "the pre-processing did not run";
inline constexpr const char* REASON_NO_AGENT_CONNECTION = "no connection to the Agent for this job";
inline constexpr const char* REASON_CONNECTION_FAILED = "the connection to the Agent for this job failed";
inline constexpr const char* REASON_NO_RESULT = "the Agent gave no result";
inline constexpr const char* REASON_AGENT_LOST = "the local Agent was lost";
inline constexpr const char* REASON_NO_PROGRESS = "the local Agent gave no job of the build a result";
// Takes the path copied from, the path copied to, then the error text.
inline constexpr const char* REASON_COPY_FAILED = "the object could not be copied from '%s' to '%s' (%s)";
// Takes the source, then the object.
inline constexpr const char* OBJECT_LEFT_TO_LATER_SOURCE =
    "'%s' leaves the object '%s' to a later source of the build, as cl.exe does";
inline constexpr const char* STALE_OBJECT_REMOVED = "Removed the object '%s' of the failed compile";
inline constexpr const char* STALE_OBJECT_NOT_REMOVED =
    "Could not remove the object '%s' of the failed compile: %s";
// Nests another reason in its parentheses: with REASON_NO_RESULT it reads "the Agent could not
// build it (the Agent gave no result)".
inline constexpr const char* REASON_GIVEN_UP = "the Agent could not build it (%s)";
} // namespace Quarn::Hook::Texts

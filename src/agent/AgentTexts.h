/*
 * Fixed texts and bounds of the agent, each an inline constexpr object in one namespace, so every
 * translation unit that includes the header shares a single definition and no source spells a
 * message or key on its own. An entry initialised from a library constant points at the library's
 * own characters, so its spelling is changed in the library and nowhere here. The log lines are
 * format strings: callers pass arguments in the order and of the kinds their placeholders set, and
 * a placeholder added or moved has to be matched at every use. Numeric entries sit beside the keys
 * or texts that name them.
 */
#pragma once

#include "utils/ConfigKeys.h"
#include "utils/ProgramTexts.h"

#include <cstddef>

// Fixed texts of the agent: names, configuration keys and log lines. Defined
// here once and used everywhere; those the scheduler shares are names for the
// library's (Utils::ProgramTexts, Utils::ConfigKeys).

namespace Quarn::Agent::Texts
{
// Application
inline constexpr const char* DISPLAY_NAME = "Quarn Agent";
// The hook's name is also written out inside HOOK_LOG_PATTERN, HOOK_RESPONSE_PATTERN and the purge
// log lines, so a new name for it has to be written there as well.
inline constexpr const char* COMPONENT_NAME = "quarn-agent";
inline constexpr const char* HOOK_COMPONENT_NAME = "quarn-cl";

// Configuration keys
inline constexpr const char* KEY_APPLICATION_DIR = Utils::ConfigKeys::kApplicationDir;
// Being constexpr, each of these aliases needs the library's key to be a constant expression, and
// the pointer it holds compares equal to the library's own.
inline constexpr const char* KEY_NUMBER_OF_BUILD_SLOTS = Utils::ConfigKeys::kNumberOfBuildSlots;
inline constexpr const char* KEY_ELEVATE_THREADS = Utils::ConfigKeys::kElevateThreads;
inline constexpr const char* KEY_PURGE_OLDER_THAN_DAYS = "builder.temporary_work_path_purge_older_than_days";
// The bracketed "@" part addresses an attribute of the build_environments element rather than a
// child entry.
inline constexpr const char* KEY_PRE_LOAD = "builder.build_environments[@pre_load_on_startup]";
// Both timer keys hold milliseconds, as their names end: a value of 1500 is one and a half
// seconds.
inline constexpr const char* KEY_TIMER_START = "builder.timer_intervals.start_interval_milliseconds";
inline constexpr const char* KEY_TIMER_PERIODIC = "builder.timer_intervals.periodic_interval_milliseconds";
inline constexpr const char* KEY_HOUSEKEEPING_INTERVAL =
    "builder.timer_intervals.housekeeping_interval_milliseconds";
// Also in milliseconds; it sits under the troubleshooting section rather than builder, so its path
// begins there.
inline constexpr const char* KEY_SLEEP_WHEN_WAITING =
    "troubleshooting.sleep_when_waiting_on_build_job_process_millisecs";
// The only two pre-load values named in these texts, spelled in capitals exactly as here.
inline constexpr const char* PRE_LOAD_ALL = "ALL";
inline constexpr const char* PRE_LOAD_LATEST = "LATEST";

// Work directory files and the hook's files in the log directory
inline constexpr const char* ENVIRONMENT_FILE_NAME = "quarn-agent.env";
// The record of the session folders the agent made for other agents' jobs, and
// of the private folders of its own hook's compiles.
inline constexpr const char* SESSION_RECORD_FILE_NAME = "quarn-agent.sessions";
// An octal literal: the leading zero makes 0600 the decimal 384, read and write for the owning
// account and nothing for its group or others; without the zero it would be another mode
// altogether.
inline constexpr int SESSION_RECORD_FILE_MODE = 0600;
// Shell-style patterns in which the star stands for any run of characters: "quarn-cl.1234.log"
// matches the first and not the second, which needs ".rsp"; ALL_ENTRIES_PATTERN matches every name
// in a folder.
inline constexpr const char* HOOK_LOG_PATTERN = "quarn-cl.*.log";
inline constexpr const char* HOOK_RESPONSE_PATTERN = "quarn-cl.*.rsp";
inline constexpr const char* ALL_ENTRIES_PATTERN = "*";

// Job queues
inline constexpr const char* ENQUEUING = "Enqueuing BuildJob. Queue size is now '%u'";
// The job first, then the session string that failed the UUID test; SUBMIT_BAD_SESSION and
// INPUT_BAD_SESSION take the same two arguments in the same order.
inline constexpr const char* REFUSING_SESSION = "Refusing Build Job '%s' : its session '%s' is not a UUID";
// Three strings: the job and its two hashes. CACHE_KEY_COMPUTED_HERE takes the job, the key it
// carried and the key this agent computed, in that order.
inline constexpr const char* MALFORMED_HASHES =
    "Build Job '%s' carries malformed cache hashes '%s' and '%s'; it builds without the cache";
inline constexpr const char* CACHE_KEY_COMPUTED_HERE =
    "Build Job '%s' carries the cache key '%s'; this agent computed '%s' and uses that";
// One string, the item; together with REMOTE_NOT_CACHED these are the texts for an object that is
// built but kept out of the cache.
inline constexpr const char* INPUT_CHANGED_NOT_CACHED =
    "The input of '%s' changed after its cache key was computed; its object is not cached";
// The job first, then three strings joined by " : " inside the quotes; RECEIVING_BUILD_JOB and
// RECEIVING_CACHE_CHECK take the same four-part shape.
inline constexpr const char* PROGRESS = "Build Job Progress for '%s' from '%s : %s : %s'";
// The last placeholder completes "taken as", so it receives a word for the outcome rather than a
// name.
inline constexpr const char* PRE_PROCESSING_TAKEN_AS_ENDED =
    "The result of '%s' was asked for before its pre-processing was reported: taken as %s";
inline constexpr const char* PRE_PROCESSED_INPUT_MISSING =
    "The pre-processed input of '%s' is missing: its pre-processing was not reported and did not leave it";
inline constexpr const char* BROADCAST_ON_JOB = "broadcastBuildJobsUpdated on Build Job '%s'";
// The two tracking texts differ only in what precedes the queue size: three strings here, one in
// FINISHED_TRACKING_NO_ITEMS; both end with an unsigned count, as MOVED_TO_HISTORY does.
inline constexpr const char* FINISHED_TRACKING =
    "Finished tracking Build Job '%s' '%s : %s'. Moving it to build history queue. Queue size is now '%u'";
inline constexpr const char* TRACKER_PEER_LEFT =
    "Stopped tracking Build Job '%s' : the connection waiting for it was closed by its peer";
inline constexpr const char* FINISHED_TRACKING_NO_ITEMS =
    "Finished tracking Build Job '%s'. Moving it to build history queue. Queue size is now '%u'";
inline constexpr const char* SENDING_RESULT = "Sending Build Job Result for '%s' ...";
inline constexpr const char* SENDING_RESULT_MSG = "Sending Build Job Result Msg for '%s'";
inline constexpr const char* BUILD_CANCELLED_FOR = "Build cancelled for '%s' from '%s' '%s'";
inline constexpr const char* RESULT_CANCELLED = "Build of '%s' was cancelled";
inline constexpr const char* RESULT_AGENT_STOPPING = "Build of '%s' was given back : the agent is stopping";
// The second placeholder takes the reason as text, so a caller passes the failure's message rather
// than a number.
inline constexpr const char* DELIVERY_FAILED = "Delivering the result of '%s' failed : %s";
// <item> <rounds>
inline constexpr const char* DELIVERY_GIVEN_UP =
    "The result of '%s' was sent %d times and never acknowledged: it is not delivered";
inline constexpr const char* MOVED_TO_HISTORY =
    "Build Job '%s' moved to build history queue. Queue size is now '%u'";

// Slots and dispatch
inline constexpr const char* LOGICAL_CORES = Utils::ProgramTexts::kLocalMachineCores;
// The slot counts in these texts are unsigned, so the caller passes them as unsigned numbers.
inline constexpr const char* CONTRIBUTING_SLOTS = "Contributing %u build slots to the Cluster";
// The placeholder is the key's name, such as KEY_NUMBER_OF_BUILD_SLOTS, so the line names the
// entry to change.
inline constexpr const char* NO_BUILD_SLOTS = "'%s' is 0: the agent needs at least 1 build slot";
// The key, the value found and the upper limit: a key set to 40 against a limit of 32 reads "is
// 40: the agent has at most 32 build slots".
inline constexpr const char* TOO_MANY_BUILD_SLOTS =
    "'%s' is %u: the agent has at most %u build slots (the scheduler refuses more)";
// Both capacities are signed %d, unlike the unsigned slot counts above, so the caller passes plain
// ints.
inline constexpr const char* POOL_CAPACITY = "Job Builder ThreadPool has min capacity %d and max capacity %d";
// Two separate constants with the same text; string literals of equal contents may or may not
// share storage, so the two pointers must not be compared to tell the pool from a thread.
inline constexpr const char* POOL_NAME = "Builder";
inline constexpr const char* THREAD_NAME = "Builder";
inline constexpr const char* RUNNABLE_STARTED = "BuilderThreadRunnable started";
inline constexpr const char* RUNNABLE_FINISHED = "BuilderThreadRunnable finished";
inline constexpr const char* RUNNABLE_ERROR = "BuilderThreadRunnable exited with error";
inline constexpr const char* WAITING_FOR_THREAD = "Waiting for Build TaskManager to have a spare thread...";
// The job's name, then a signed count of the threads in the task manager.
inline constexpr const char* STARTING_TASK = "Starting Task for '%s'. '%d' threads now in Build TaskManager";

// Housekeeping
inline constexpr const char* TIMER_ERROR = "Builder Timer exited with error : %s";
// Errors come in threes in this header: the message bare, the message quoted, and no message at
// all; the TIMER_, CLIENT_, STATUS_THREAD_ and JOBS_THREAD_ texts follow that shape, the last with
// a fourth form for an invalid socket.
inline constexpr const char* TIMER_STD_ERROR = "Builder Timer exited with error '%s'";
inline constexpr const char* TIMER_UNKNOWN_ERROR = "Builder Timer had an error";
inline constexpr const char* PURGING_LOGS = "Purging old quarn-cl.*.log files ...";
inline constexpr const char* PURGING_LOG = "Purging old quarn-cl log file '%s'";
// %0.3f prints seconds to thousandths, so 2.71828 appears as "2.718"; the text keeps a trailing
// space, as PURGING_WORK_DONE does.
inline constexpr const char* PURGING_LOGS_DONE =
    "Purging old quarn-cl.*.log files - finished. Took %0.3f secs ";
// The inner double quotes are escaped with backslashes so the printed line shows them around
// temporary_work_path.
inline constexpr const char* PURGING_WORK = "Purging old \"temporary_work_path\" directories...";
inline constexpr const char* PURGING_WORK_DIRECTORY = "Purging old \"temporary_work_path\" directory '%s'";
// An unsigned count of sessions, then the folder they were removed from;
// EARLIER_SESSION_NOT_REMOVED reports one that could not be removed, with its path and the reason.
inline constexpr const char* EARLIER_SESSIONS_REMOVED =
    "Removed the work files of %u sessions of earlier runs from '%s'";
inline constexpr const char* EARLIER_SESSION_NOT_REMOVED = "Could not remove '%s' of an earlier run: %s";
// The placeholder is the record's path; the three conditions it lists, a regular file, this
// agent's account and one link, are the same that COMPILE_GROUPS_NOT_OWN lists for the record of
// compiles.
inline constexpr const char* SESSION_RECORD_NOT_OWN =
    "Removed '%s' unread : a record of session folders that is not a regular file of this agent's account "
    "with one link";
inline constexpr const char* NOT_PURGED = "Could not purge '%s', it is passed over : %s";
inline constexpr const char* PURGING_WORK_DONE =
    "Purging old \"temporary_work_path\" directories - finished. Took %0.3f secs ";
inline constexpr const char* ENVIRONMENT_FILE_FAILED = "Could not write the environment file '%s'";

// Session and connection cancellation
inline constexpr const char* CHECKING_SESSION = "Checking for BuildJobs to cancel for session %s";
inline constexpr const char* FINISHED_SESSION = "Finished checking for BuildJobs to cancel for session %s";
// %Lu is the 64-bit unsigned form, so the connection's number is passed as a 64-bit unsigned
// value, as in FINISHED_CONNECTION.
inline constexpr const char* CHECKING_CONNECTION =
    "Checking for BuildJobs to cancel for closing connection %Lu";
inline constexpr const char* FINISHED_CONNECTION =
    "Finished checking for BuildJobs to cancel for closing connection %Lu";
// The first placeholder stands before "build job item", so it takes a word qualifying the item;
// the second takes the item's name.
inline constexpr const char* CANCELLING_ITEM = "Cancelling %s build job item '%s'";

// Scheduler exchange of the Builder
inline constexpr const char* SCHEDULER_ASSIGNED = "Scheduler has assigned '%s' to build '%s'";
inline constexpr const char* SCHEDULER_CANCELLED = "Scheduler has cancelled build of '%s' for agent '%s'";
// One string, the job the decision was about; DECISION_GIVEN_BACK takes the job and then the agent
// the scheduler chose.
inline constexpr const char* ASSIGNMENT_NOT_TAKEN =
    "Scheduler has decided on '%s', which this agent no longer holds: telling it the job is cancelled";
inline constexpr const char* DECISION_GIVEN_BACK =
    "'%s' is built here instead of on '%s': telling the Scheduler the job is cancelled there";

// Scheduler clients
inline constexpr const char* KEY_POLL_START = "scheduler.poll_timer.start_interval_milliseconds";
// The poll timer keys count milliseconds, except KEY_POLL_ELEVATE and KEY_STATUS_TIMEOUT, the last
// of which counts seconds, so a value must not be carried from one kind of key to the other.
inline constexpr const char* KEY_POLL_PERIODIC = "scheduler.poll_timer.periodic_interval_milliseconds";
inline constexpr const char* KEY_POLL_CONNECT =
    "scheduler.poll_timer.connect_to_scheduler_interval_milliseconds";
inline constexpr const char* KEY_POLL_ELEVATE = "scheduler.poll_timer.elevate_to_high_priority_threads";
inline constexpr const char* KEY_STATUS_TIMEOUT =
    "scheduler.poll_timer.send_agent_status_wait_timeout_seconds";
// Given in milliseconds but reported in seconds: BUILDING_WITHOUT_SCHEDULER prints its time with
// %0.3f, so 90000 milliseconds, divided by 1000, shows as "90.000 secs".
inline constexpr const char* KEY_BUILD_WITHOUT_SCHEDULER_AFTER =
    "scheduler.poll_timer.build_without_scheduler_after_milliseconds";
inline constexpr const char* BUILDING_WITHOUT_SCHEDULER =
    "No registered connection to the Scheduler for %0.3f secs: this agent builds its own jobs";
inline constexpr const char* RETURNED_TO_SCHEDULER =
    "Registered with the Scheduler again: the jobs kept here for its absence that have not started go back "
    "to it";
// Seconds first, then the name that fills "[for %s]"; OFFERS_UNDECIDED puts an unsigned count of
// offers before its seconds.
inline constexpr const char* SCHEDULER_NOT_ANSWERING =
    "The Scheduler did not answer within %0.3f secs while this agent's offers wait: the connection [for %s] "
    "is taken as lost";
inline constexpr const char* OFFERS_UNDECIDED =
    "The Scheduler has not decided on %u offers within %0.3f secs: this agent builds them";
inline constexpr const char* SCHEDULER_LOST_BY_OTHER =
    "The other connection to the Scheduler found it gone: the connection [for %s] is made anew";
// %0.0f rounds to whole seconds, so 29.6 prints as "30".
inline constexpr const char* LONG_POLL_UNANSWERED =
    "No answer from the Scheduler [for %s] for %0.0f secs: the subscription is opened again";
// In each CLIENT_ text the first placeholder is the client's own name, in the place the bracketed
// "[for %s]" holds in the connection texts.
inline constexpr const char* CLIENT_CLOSING_SOCKET = "%s shutting down and closing its socket";
inline constexpr const char* CLIENT_TIMER_STOPPING = "%s timer stopping";
inline constexpr const char* CLIENT_STOPPING_TIMER = "%s stopping its Timer";
inline constexpr const char* CLIENT_ERROR = "%s exited with error : %s";
inline constexpr const char* CLIENT_STD_ERROR = "%s exited with error : '%s'";
inline constexpr const char* CLIENT_UNKNOWN_ERROR = "%s exited with error";
// The client's name, the host as a string and the port as unsigned; CONNECTED_TO_SCHEDULER shares
// the shape, and FAILED_TO_CONNECT adds the reason and a whole-second interval.
inline constexpr const char* CONNECTING_TO_SCHEDULER = "Connecting to Scheduler [for %s] at '%s:%u'";
inline constexpr const char* CONNECTED_TO_SCHEDULER =
    "Succesfully connected to Scheduler [for %s] at '%s:%u'";
// Logged once, then at doubling intervals while the scheduler stays away, with the reason.
inline constexpr const char* FAILED_TO_CONNECT =
    "Failed to connect to Scheduler [for %s] at '%s:%u' : %s. Trying again every %0.0f secs at most";
// The client's name, the error's text, then its unsigned number in brackets.
inline constexpr const char* HANDSHAKE_ERROR =
    "Connection handshake with Scheduler [for %s] gives error : '%s' [%u]";
inline constexpr const char* REGISTERED_OK = "Agent registered [for %s] with Scheduler OK";
inline constexpr const char* REGISTERING_FAILED =
    "Agent registering [for %s] with Scheduler failed with reason '%s'";
inline constexpr const char* CACHING_IN_CLUSTER = Utils::ProgramTexts::kCachingWithinCluster;
inline constexpr const char* ENABLED = Utils::ProgramTexts::kEnabled;
inline constexpr const char* DISABLED = Utils::ProgramTexts::kDisabled;
inline constexpr const char* CACHING_DISABLED_BY_CONFIG =
    "Caching for this Agent is explicitly disabled in the config files";
inline constexpr const char* CLUSTER_INFO_ERROR = Utils::ProgramTexts::kClusterInfoError;
inline constexpr const char* CLUSTER_INFO_TOOK = Utils::ProgramTexts::kClusterInfoTook;
inline constexpr const char* SENDING_STATUS = "Sending our Status to Scheduler.";
inline constexpr const char* MACHINE_STATS_TOOK = "Finished getting Machine Stats. Took %0.3f secs";
// Three unsigned counts in the order jobs for scheduling, cancelling jobs, new cache entries;
// arguments swapped would mislabel them without any error.
inline constexpr const char* SENDING_TO_SCHEDULER =
    "Sending to Scheduler : %u Jobs For Scheduling, %u Cancelling Jobs, %u new cache entries";
// The name given to the status thread, apart from the lines it logs; JOBS_THREAD_NAME plays the
// same part for the other thread.
inline constexpr const char* STATUS_THREAD_NAME = "SendStatusToScheduler";
inline constexpr const char* STATUS_THREAD_STARTED = "SchedulerClient SendStatus Thread started";
inline constexpr const char* STATUS_THREAD_FINISHED = "SchedulerClient SendStatus Thread finished";
inline constexpr const char* STATUS_THREAD_ERROR = "SchedulerClient SendStatus Thread exited with error : %s";
inline constexpr const char* STATUS_THREAD_STD_ERROR =
    "SchedulerClient SendStatus Thread exited with error : '%s'";
inline constexpr const char* STATUS_THREAD_UNKNOWN_ERROR =
    "SchedulerClient SendStatus Thread exited with error";
inline constexpr const char* JOBS_THREAD_NAME = "GetScheduledJobs";
inline constexpr const char* JOBS_THREAD_STARTED = "SchedulerClient GetScheduledJobs Thread started";
inline constexpr const char* JOBS_THREAD_FINISHED = "SchedulerClient GetScheduledJobs Thread finished";
inline constexpr const char* JOBS_THREAD_INVALID_SOCKET =
    "SchedulerClient GetScheduledJobs Thread exited with InvalidSocket error : %s";
inline constexpr const char* JOBS_THREAD_ERROR =
    "SchedulerClient GetScheduledJobs Thread exited with error : %s";
inline constexpr const char* JOBS_THREAD_STD_ERROR =
    "SchedulerClient GetScheduledJobs Thread exited with error : '%s'";
inline constexpr const char* JOBS_THREAD_UNKNOWN_ERROR =
    "SchedulerClient GetScheduledJobs Thread exited with error";
inline constexpr const char* GETTING_SCHEDULED_JOBS = "Getting our ScheduledJobs from Scheduler.";
inline constexpr const char* RECEIVING_SCHEDULED_JOBS = "Receiving ScheduledJobs from Scheduler";
// Two unsigned counts: scheduled jobs, then cancelling jobs.
inline constexpr const char* RECEIVED_SCHEDULED_JOBS =
    "Received %u Scheduled Build Jobs and %u Cancelling Build Jobs from Scheduler";
inline constexpr const char* RECEIVED_CACHE_OPERATION = "Received CacheOperation request to '%s'";
// One string, the operation's name, as in RECEIVED_CACHE_OPERATION.
inline constexpr const char* CACHE_OPERATION_BUSY =
    "CacheOperation '%s' is already in progress... Try again later.";
// The unsigned code comes before the message text, both inside one pair of quotes.
inline constexpr const char* SCHEDULED_JOBS_ERROR =
    "Getting ScheduledJobs from Scheduler gives response error : '%u : %s'";

// Local build task
inline constexpr const char* TASK_NAME_PREFIX = "BuilderTask_";
// Four strings in the order their words stand in the text: the job, the architecture, the tools
// version and the SDK version.
inline constexpr const char* NO_BUILD_ENVIRONMENT =
    "No Build Environment found for '%s', Arch '%s', VC Tools Version '%s', Windows SDK Version '%s'";
inline constexpr const char* UNEXPECTED_BUILD_TYPE = "Unexpected BuildType '%s'. Ignoring it.";
// One path, of the output found before the compile.
inline constexpr const char* OUTPUT_EXISTS =
    "Build output file '%s' somehow already exists. Removing it for re-compiling it.";
inline constexpr const char* OUTPUT_FOLDER_NOT_MADE = "Build Job Output folder '%s' could not be made : %s";
// The three cache texts take the same arguments in the same order, item, hash and seconds to
// thousandths, so one call can choose among them without reordering.
inline constexpr const char* CACHE_LOOKUP = "Cache Lookup for '%s' with hash '%s'. Took %0.3f secs";
inline constexpr const char* CACHE_MISS = "Cache miss for '%s' with hash '%s'. Took %0.3f secs";
inline constexpr const char* CACHE_HIT = "Cache hit for '%s' with hash '%s'. Took %0.3f secs";
inline constexpr const char* CACHE_COPY_FAILED = "Could not copy file '%s' from cache to '%s'";
// The mode of a cached object copied for a job: the build's developer reads it
// through the session folder's access list.
inline constexpr int CACHED_OBJECT_MODE = 0664;
// The item and three further strings in parentheses; BUILDING_ARGS takes the architecture and the
// argument text.
inline constexpr const char* BUILDING = "msbuild cl.exe building '%s' ('%s', '%s', '%s')";
inline constexpr const char* BUILDING_ARGS = "msbuild cl.exe arch '%s', args '%s'";
inline constexpr const char* CANNOT_OPEN_FILE = "Cannot open file '%s'";
// After the item, a signed error number and then its message.
inline constexpr const char* LAUNCH_EXCEPTION =
    "Launch cl.exe for '%s' had system exception : error '%d' '%s'";
inline constexpr const char* CHECKING_STATUS = "Checking on status of the %d running instances of cl.exe...";
inline constexpr const char* KILLING = "msbuild cl.exe cancelled (killing process) for '%s'";
inline constexpr const char* STILL_RUNNING = "cl.exe still running for '%s'";
inline constexpr const char* RETURNED_WITH = "cl.exe returned with '%s' '%d' for '%s'. Took %0.3f secs.";
inline constexpr const char* OUTPUT_FOLLOWS = "cl.exe output for '%s' follows ...";
inline constexpr const char* OUTPUT_NOT_FOUND = "Build Job Output file '%s' not found, for '%s'";
// <path> <item> <why>
inline constexpr const char* OBJECT_REFUSED = "Build Job Output file '%s' of '%s' is not taken : %s";
// The bytes of a compiler's output that a log line shows.
inline constexpr std::size_t LOGGED_OUTPUT_BYTES = 8192;
// The longest name a peer sends that a log line shows.
inline constexpr std::size_t LOGGED_NAME_BYTES = 256;
// The processes (and threads) a confined compile may run at once.
inline constexpr unsigned long REMOTE_PROCESSES = 32;
// The kernel counts a compile's processes with every other one of this
// account: the room left for what the account's other programs (the
// scheduler, another agent, their threads) start beside the compile.
inline constexpr unsigned long ACCOUNT_PROCESS_ROOM = 480;
inline constexpr const char* CANCELLED_FOR = "msbuild cl.exe cancelled for '%s'";
// One string, the item; the error's number is part of the fixed text.
inline constexpr const char* C1083_RETRY = "Compile for '%s' had 'C1083 permission denied' error. Re-trying.";
inline constexpr const char* TASK_ERROR = "BuilderTask::runTask() thread exited with error";
// A plain word, with no placeholder.
inline constexpr const char* UNKNOWN = "Unknown";
// Network server and its connections
inline constexpr const char* CLIENT_CONNECTED = "Client connected on '%s:%?u'";
inline constexpr const char* CLOSING_CONNECTION = "Closing connection with %s at %s";
inline constexpr const char* HANDLER_ERROR = Utils::ProgramTexts::kHandlerError;
inline constexpr const char* HANDLER_UNKNOWN_ERROR = Utils::ProgramTexts::kHandlerUnknownError;
inline constexpr const char* UNKNOWN_MESSAGE = Utils::ProgramTexts::kUnknownMessage;
inline constexpr const char* FAILED_TO_SEND = Utils::ProgramTexts::kFailedToSend;
// The peer's address, then what it sent before the handshake.
inline constexpr const char* BEFORE_HANDSHAKE =
    "Closing connection from '%s' : '%s' received before a Connect";
inline constexpr const char* HANDSHAKE_STARTING = "Client '%s' starting connection handshake from '%s' '%s'";
// The client's two strings, then the component it named; the line is for a handshake from an
// address that is not local.
inline constexpr const char* HANDSHAKE_NOT_LOCAL =
    "Client '%s' '%s' failed connection handshake with component '%s' from an address that is not local";
inline constexpr const char* RECEIVING_BUILD_JOB = "Receiving Build Job '%s' from '%s : %s : %s'";
inline constexpr const char* SUBMIT_WITHOUT_JOB = "Build Job Submit without a build job";
// The longest name (source, input, output, item) a job of another agent may carry.
inline constexpr std::size_t PEER_NAME_MAX_BYTES = 4096;
// <source, escaped> <bound>
inline constexpr const char* SUBMIT_BAD_NAMES = "Build Job '%s' refused : a name it carries holds control "
                                                "characters or is longer than %d bytes";
inline constexpr const char* SUBMIT_BAD_SESSION = "Build Job '%s' refused : its session '%s' is not a UUID";
// <source, escaped> <the uuid, escaped>
inline constexpr const char* SUBMIT_BAD_UUID =
    "Build Job '%s' refused : its uuid or an item's uuid '%s' is not a UUID";
// A hook's job whose session is not its developer's, or whose input is beyond
// builder.hook_input_megabytes. <source, escaped> <account> <why>
inline constexpr const char* SUBMIT_NOT_OWN_SESSION =
    "Build Job '%s' from the hook of account %ld refused : %s; the hook builds it itself";
// The largest input of a hook's job that the agent compiles: no real source
// pre-processed comes near it.
inline constexpr const char* KEY_HOOK_INPUT_MEGABYTES = "builder.hook_input_megabytes";
// The bound in megabytes; INPUT_BEYOND_BOUND reports it in bytes beside the input's own size, both
// as 64-bit unsigned values.
inline constexpr int HOOK_INPUT_MEGABYTES = 64;
// <input, escaped> <bytes> <bound>
inline constexpr const char* INPUT_BEYOND_BOUND =
    "its input '%s' of %Lu bytes is larger than %Lu bytes (builder.hook_input_megabytes)";
// Lower-case fragments with no closing stop: each fills the "why" placeholder of
// SUBMIT_NOT_OWN_SESSION, as INPUT_BEYOND_BOUND, SESSION_NOT_ACCOUNTS and SESSION_PATH_NOT_WITHIN
// do.
inline constexpr const char* SESSION_ACCOUNT_UNKNOWN =
    "the account at the other end of the hook's connection is not known";
// <folder, escaped>
inline constexpr const char* SESSION_NOT_ACCOUNTS =
    "its session folder '%s' is no folder (not a link) of that account";
// <path, escaped> <folder, escaped> <why>
inline constexpr const char* SESSION_PATH_NOT_WITHIN =
    "'%s' is not within its session folder '%s', reached with no link : %s";
// The job and the item this agent does not know.
inline constexpr const char* UNKNOWN_JOB = "Build Job '%s' item '%s' is not known to this agent";

// Remote builds: the other agent's side
inline constexpr const char* KEY_REMOTE_RESULT_TIMEOUT = "builder.remote_build_result_timeout_seconds";
// 1800 seconds, half an hour; REMOTE_RESULT_TIMED_OUT takes its seconds as a signed %d, as this
// int is.
inline constexpr int REMOTE_RESULT_TIMEOUT_SECONDS = 1800;
inline constexpr const char* RECEIVING_CACHE_CHECK =
    "Receiving Build Job Cache Check for '%s' from '%s : %s : %s'";
inline constexpr const char* RECEIVING_INPUT_FILE = "Receiving Build Job Input File '%s' from '%s' '%s : %s'";
// <name, escaped> <bound>
inline constexpr const char* INPUT_BAD_NAME =
    "Refusing input file '%s' : its name holds control characters or is longer than %d bytes";
inline constexpr const char* INPUT_BAD_SESSION = "Refusing input file '%s' : its session '%s' is not a UUID";
// The name, then the size and the limit as 64-bit unsigned values; of the input refusals only this
// text says the connection is closed.
inline constexpr const char* INPUT_TOO_LARGE =
    "Refusing input file '%s' of %Lu bytes : more than %Lu bytes. Closing the connection";
inline constexpr const char* INPUT_DELETE_FAILED = "Failed to delete existing input file '%s'";
// <name, escaped>
inline constexpr const char* INPUT_NAME_NOT_BELOW =
    "Refusing input file '%s' : its name climbs out of its job's folder or names no file";
// <name, escaped> <job, escaped>
inline constexpr const char* INPUT_BAD_JOB = "Refusing input file '%s' : its job '%s' is not a UUID";
// <name, escaped> <folder> <why>
inline constexpr const char* INPUT_NOT_PLACED = "Refusing input file '%s' : it cannot be placed in '%s' (%s)";
// <path, escaped> <why>
inline constexpr const char* RECEIVED_FILE_NOT_RENAMED =
    "Could not rename the received file into place at '%s' (%s)";
// The folder this agent makes for one job of another agent on one connection:
// whatever that agent sends for the job lands below it, and it goes with the
// job, or with the connection when no job took it.
inline constexpr const char* PEER_FOLDER_PREFIX = "peer-";
// <work path> <why>
inline constexpr const char* JOB_FOLDER_NOT_MADE =
    "Could not make a folder for another agent's job in '%s' (%s)";
// <source, escaped>
inline constexpr const char* SUBMIT_WITHOUT_FOLDER =
    "Build Job '%s' refused : no folder could be made for it";
// Name, 64-bit unsigned size, then the job; INPUT_RECEIVED_OK ends instead with seconds to
// thousandths.
inline constexpr const char* INPUT_RECEIVING = "Build Job receiving input file '%s' of %Lu bytes for '%s'";
inline constexpr const char* INPUT_RECEIVED_ERROR = "Build Job received input file '%s' with error for '%s'";
inline constexpr const char* INPUT_RECEIVED_OK =
    "Build Job received OK input file '%s' for '%s'. Took %0.3f secs";
inline constexpr const char* INPUT_FAILED_BEFORE_SUBMIT =
    "Build Job '%s' refused : its input file was not received";
// The placeholder follows a '#', so it takes the directive's word alone: "include" prints as
// "'#include'".
inline constexpr const char* INPUT_HOLDS_DIRECTIVE =
    "Refusing input file '%s' : it holds an '#%s' directive, which pre-processed input never needs";
inline constexpr const char* INPUT_HELD_DIRECTIVE_BEFORE_SUBMIT =
    "Build Job '%s' refused : its pre-processed input holds an include directive, so its own agent builds it";
// The second string names the agent the job came from, which here is this agent itself.
inline constexpr const char* SUBMIT_FROM_THIS_AGENT =
    "Build Job '%s' refused : it must come from another agent, not from '%s'";
inline constexpr const char* SUBMIT_NOT_ONE_COMPILE_ITEM =
    "Build Job '%s' refused : it must hold one compile item of a pre-processed file";
// The option is passed as text, as in OPTION_NOT_ALLOWED and OWN_JOB_NOT_CONFINABLE.
inline constexpr const char* KEPT_ON_THIS_AGENT =
    "Build Job '%s' is built on this agent : other agents refuse its compiler option '%s'";
inline constexpr const char* KEY_REMOTE_CPU_SECONDS = "builder.remote_compile_cpu_seconds";
// 600 seconds, ten minutes of processor time; BOUND_CPU_TIME and SANDBOX_READY print seconds with
// %d, so the figure stays a plain int.
inline constexpr int REMOTE_CPU_SECONDS = 600;
inline constexpr const char* KEY_REMOTE_MEMORY_MEGABYTES = "builder.remote_compile_memory_megabytes";
// 4096 megabytes is four gigabytes; BOUND_MEMORY and SANDBOX_READY print megabytes with %d, not a
// byte count.
inline constexpr int REMOTE_MEMORY_MEGABYTES = 4096;
// The bound of each file a confined compile writes (this agent's own jobs' too).
inline constexpr const char* KEY_COMPILE_FILE_MEGABYTES = "builder.compile_file_megabytes";
// REMOTE_OUTPUT_TOO_LARGE names this key as well, for its byte bound on an object received from
// another agent.
inline constexpr int COMPILE_FILE_MEGABYTES = 512;
// The bound of all that a compile for another agent writes in its folder together.
inline constexpr const char* KEY_REMOTE_FOLDER_MEGABYTES = "builder.remote_compile_folder_megabytes";
// Twice the file bound: a compile for another agent that writes one file of 512 megabytes has 512
// left for all its other files together.
inline constexpr int REMOTE_FOLDER_MEGABYTES = 1024;
// The folder of its own where a compile writes: below its session's for another
// agent's job, below the work path for a job of this agent's own hook.
inline constexpr const char* JOB_FOLDER_PREFIX = "compile-";
// Below the private folder of an own hook's job: where its compile writes (apart
// from the copy of its input, which it only reads).
inline constexpr const char* PRIVATE_OBJECT_FOLDER = "object";
// <source> <input> <why>
inline constexpr const char* OWN_INPUT_NOT_COPIED =
    "Build Job '%s' is not built by this agent : its input '%s' could not be copied to a folder of this "
    "agent's own (%s). Its hook builds the source itself";
// <bytes> <folder> <needed>
// Why an input of a session folder is not copied: a link, another account's
// file, a file with another name (a hard link) and anything but a regular file.
inline constexpr const char* INPUT_NOT_SESSIONS = "'%s' is not a file of the session's account";
// <item> <why>
inline constexpr const char* REMOTE_INPUT_NOT_SENT_REFUSED =
    "The input of '%s' is not sent to another agent : %s. This agent builds it";
// The two byte counts and the folder all come as strings, so the caller formats the numbers itself
// before passing them.
inline constexpr const char* OWN_INPUT_NO_SPACE = "only %s bytes are free in '%s', %s are needed";
// <item> <path> <why>
inline constexpr const char* OBJECT_NOT_GIVEN =
    "The object of '%s' could not be written at '%s' for its hook (%s). Its hook builds the source itself";
// The record of the process groups of confined compiles (Platform::ConfinedGroups).
inline constexpr const char* COMPILE_GROUPS_FILE_NAME = "quarn-agent.compiles";
// The record's path; the same three conditions as SESSION_RECORD_NOT_OWN.
inline constexpr const char* COMPILE_GROUPS_NOT_OWN =
    "Removed '%s' unread : a record of compiles that is not a regular file of this agent's account with one "
    "link";
// An unsigned count of processes, then the record's path.
inline constexpr const char* EARLIER_COMPILES_ENDED =
    "Ended %u processes that confined compiles of an earlier run left (recorded in '%s')";
// <source> <bound> <exit code>
inline constexpr const char* OWN_COMPILE_AT_BOUND =
    "The compile of '%s' ended at a bound of this agent's sandbox, %s (exit code %d). Its hook builds the "
    "source itself";
// The first line of such a compile's report, for its hook's notice. <bound>
inline constexpr const char* COMPILE_AT_BOUND_REASON =
    "the compile ended at a bound of the agent's sandbox, %s";
// The bounds (ProcessConfinement::boundReached).
// <seconds>
inline constexpr const char* BOUND_CPU_TIME = "its %d CPU seconds (builder.remote_compile_cpu_seconds)";
// <megabytes>
inline constexpr const char* BOUND_MEMORY = "its %d MB of memory (builder.remote_compile_memory_megabytes)";
// <megabytes>
inline constexpr const char* BOUND_FILE_SIZE = "its %d MB a file (builder.compile_file_megabytes)";
// The bound texts are fragments that fill the "%s" after "a bound of this agent's sandbox," in
// OWN_COMPILE_AT_BOUND, COMPILE_AT_BOUND_REASON and STOPPED_BY_SANDBOX; those that carry a number
// take it as %d.
inline constexpr const char* BOUND_ACCESS =
    "the files it may read and write: its options may name files beyond its job's own";
// <signal>
inline constexpr const char* BOUND_SIGNAL = "a signal (%d) that ended it, as its report tells";
inline constexpr const char* BOUND_OBJECT = "an object this agent does not keep";
// Three signed numbers: the Landlock ABI level, then CPU seconds and megabytes of memory, in the
// units of REMOTE_CPU_SECONDS and REMOTE_MEMORY_MEGABYTES.
inline constexpr const char* SANDBOX_READY = "Every job is built confined : Landlock ABI %d, at "
                                             "most %d CPU seconds and %d MB of memory each";
// The reason the compiles cannot be confined fills the parentheses.
inline constexpr const char* SANDBOX_MISSING =
    "Jobs of other agents are not built on this agent, and of its hooks' jobs only those whose options "
    "other agents allow : compiles cannot be confined (%s)";
inline constexpr const char* OWN_JOB_NOT_CONFINABLE =
    "Build Job '%s' is not built by this agent : it cannot confine compiles, and it runs none with the "
    "option '%s' unconfined. Its hook builds the source itself";
inline constexpr const char* SUBMIT_WITHOUT_SANDBOX =
    "Build Job '%s' refused : this agent cannot confine the compiles of other agents' jobs, so its own agent "
    "builds it";
// <source> <bound> <exit code>
inline constexpr const char* STOPPED_BY_SANDBOX = "Build Job '%s' refused : its compile ended at a bound of "
                                                  "this agent's sandbox, %s (exit code %d), so its own agent "
                                                  "builds it";
inline constexpr const char* OPTION_NOT_ALLOWED =
    "Build Job '%s' not built : the compiler option '%s' is not allowed for a job of another agent";
inline constexpr const char* SENDING_OUTPUT_FILE = "Sending Build Job output file '%s' for '%s'";
inline constexpr const char* OUTPUT_NOT_SENT = "Build Job Output file not sent correctly, for '%s'";
inline constexpr const char* OUTPUT_SENT_OK =
    "Build Job Output file sent OK for '%s' to Agent '%s'. Took %0.3f seconds";
inline constexpr const char* WAITING_FOR_ACK =
    "Build waiting for JobResultAck to be received for '%s' from '%s' '%s'";
// The status is a signed number after the item and the two peer strings; WAITING_FOR_ACK and
// NO_ACK take only those three strings.
inline constexpr const char* ACK_RECEIVED =
    "Build JobResultAck received for '%s' from '%s' '%s' with status '%d'";
inline constexpr const char* NO_ACK =
    "Build JobResultAck not received for '%s' from '%s' '%s' : giving the result up";

// Remote builds: the initiating agent's task
inline constexpr const char* REMOTE_TASK_NAME_PREFIX = "BuilderTaskRemote_";
inline constexpr const char* REMOTE_TASK_ERROR = "BuilderTaskRemote::runTask() thread exited with error";
inline constexpr const char* REMOTE_FINISHED = "Finished remote build job '%s'";
// The remote agent's name, its host, the port as unsigned, then the item.
inline constexpr const char* REMOTE_CONNECTING = "Connecting to Remote Agent '%s' at '%s:%u' to build '%s'";
inline constexpr const char* REMOTE_CONNECT_FAILED = "Failed to connect to Remote Agent '%s' at '%s:%u'";
// The receive timeout takes %?d, a signed number of any width, while the two buffer sizes are
// plain %d.
inline constexpr const char* REMOTE_SOCKET_OPTIONS =
    "Socket to Remote Agent '%s' has sendbuffersize '%d', recvBufferSize '%d', recvTimeoutSecs '%?d'";
inline constexpr const char* REMOTE_CONNECTED = "Succesfully connected to Remote Agent '%s' at '%s:%u'";
inline constexpr const char* REMOTE_HANDSHAKE_ERROR =
    "Connection handshake with Scheduler gives error : '%s' [%u]";
inline constexpr const char* REMOTE_CANCELLED = "Remote msbuild cl.exe cancelled for '%s' on agent '%s'";
// The agent's name, then seconds to thousandths, then the item; REMOTE_NOT_ANSWERING keeps the
// same order.
inline constexpr const char* REMOTE_EXCHANGE_TIMED_OUT =
    "Remote Agent '%s' did not answer within %0.3f secs while building '%s'";
inline constexpr const char* REMOTE_CACHE_CHECK =
    "Submitting Build Job Cache Check to Remote Agent '%s' for '%s'";
inline constexpr const char* REMOTE_INPUT_FILE =
    "Submitting Build Job Input File to Remote Agent '%s' for '%s'";
inline constexpr const char* REMOTE_INPUT_FILE_FAILED = "Failed to send input file '%s' to Remote Agent '%s'";
inline constexpr const char* REMOTE_SUBMITTING = "Submitting Build Job to Remote Agent '%s' for '%s'";
inline constexpr const char* REMOTE_SUBMIT_FAILED =
    "Failed to send MsgBuildJoSubmit for '%s' to Remote Agent '%s'";
inline constexpr const char* REMOTE_SUBMIT_NO_RESPONSE =
    "Failed to receive MsgBuildJobSubmitResponse for '%s' to Remote Agent '%s'";
// After the item and the agent, the response's unsigned code and then its text.
inline constexpr const char* REMOTE_SUBMIT_REFUSED =
    "MsgBuildJobSubmitResponse for '%s' to Remote Agent '%s' had response %u '%s'";
inline constexpr const char* REMOTE_BUILDING_HERE =
    "Remote Agent '%s' will not build '%s' : '%s'. Building it here.";
inline constexpr const char* REMOTE_NO_RESULT =
    "Failed to receive MsgBuildJobResult for '%s' to Remote Agent '%s'";
// The status as a signed number and the cache as a string, between the item and the output.
inline constexpr const char* REMOTE_RESULT =
    "Receiving Build Job Result for '%s' with status '%d', cache %s and output '%s' from Remote Agent '%s";
inline constexpr const char* REMOTE_RESULT_FILE_FAILED =
    "Failed to receive Build Job Result file for '%s' from Remote Agent '%s'";
inline constexpr const char* REMOTE_RESULT_FILE_OK =
    "Received Build Job Result file OK for '%s' from Remote Agent '%s'...";
// %b prints a boolean for the cache hit, and the last placeholder takes seconds to thousandths.
inline constexpr const char* REMOTE_DONE =
    "Build Job to Remote Agent '%s' for '%s' now finished with status '%d'. CacheHit %b. Took %0.3f secs";
inline constexpr const char* REMOTE_INVALID_SOCKET =
    "Failed to send submit build for '%s' to Remote Agent '%s'. InvalidSocketException";
inline constexpr const char* REMOTE_SENDING_INPUT =
    "Sending Build Job input file '%s' for '%s' to Remote Agent '%s'";
inline constexpr const char* REMOTE_INPUT_NOT_SENT =
    "Build Job Input file not sent correctly to Remote Agent, for '%s'";
// Three figures at different precisions: whole seconds still to go, hundredths already spent,
// tenths for a build here; 12.4, 3.456 and 2.04 print as "12", "3.46" and "2.0".
inline constexpr const char* REMOTE_INPUT_SLOWER_THAN_HERE =
    "Sending '%s' to Remote Agent '%s' would take about %0.0f secs more after %0.2f secs, "
    "longer than building it here (about %0.1f secs). Building it here";
inline constexpr const char* REMOTE_INPUT_SLOW_BESIDE_FREE_SLOT =
    "Sending '%s' to Remote Agent '%s' would take about %0.0f secs more after %0.2f secs while a slot "
    "here is free. Building it here";
inline constexpr const char* REMOTE_INPUT_SENT =
    "Build Job input file '%s' sent OK for '%s' to Remote Agent '%s'. Took %0.3f seconds";
// Name, 64-bit unsigned size, then the item; REMOTE_OUTPUT_RECEIVING is the same line without its
// last sentence.
inline constexpr const char* REMOTE_OUTPUT_OVERWRITING =
    "Build Job Result receiving output file '%s' of %Lu bytes for '%s'. Overwriting existing file.";
inline constexpr const char* REMOTE_OUTPUT_RECEIVING =
    "Build Job Result receiving output file '%s' of %Lu bytes for '%s'";
inline constexpr const char* REMOTE_OUTPUT_ERROR =
    "Build Job Result received output file with error for '%s'";
inline constexpr const char* REMOTE_OUTPUT_OK =
    "Build Job Result received OK output file '%s' for '%s'. Took %0.3f secs";
// Four strings: the file, the item, the key, and the digest the sender gave.
inline constexpr const char* REMOTE_OUTPUT_DIGEST_MISMATCH =
    "Build Job Result received output file '%s' for '%s' (key '%s') does not match the sender's digest '%s'";
// <host> <source> <size> <bound or bytes free>
inline constexpr const char* REMOTE_OUTPUT_TOO_LARGE =
    "Build Job Result of '%s' for '%s' refused : its object of %Lu bytes is larger than this agent's bound "
    "of "
    "%Lu bytes (builder.compile_file_megabytes)";
// Host and source, then the object's size and the bytes free, both 64-bit unsigned.
inline constexpr const char* REMOTE_OUTPUT_NO_SPACE =
    "Build Job Result of '%s' for '%s' refused : its object of %Lu bytes does not fit in the %Lu bytes free";
// <path> <source> <architecture>
inline constexpr const char* REMOTE_OUTPUT_NOT_OBJECT =
    "Build Job received output file '%s' for '%s' refused : it is no object file of the target '%s'";
inline constexpr const char* REMOTE_OUTPUT_UNREADABLE =
    "Build Job received output file '%s' with un-readable error for '%s'";
inline constexpr const char* REMOTE_ACK_SENT = "Build Job Result ACK sent '%s' for '%s' with status '%d'.";
inline constexpr const char* REMOTE_RESCHEDULING =
    "Failure to build using Remote Agent '%s' for '%s'. Marking it for re-scheduling.";
// The agent, the item, and a signed number of attempts.
inline constexpr const char* REMOTE_BUILDING_HERE_AFTER =
    "Remote Agent '%s' had '%s' %d times and failed; building it here.";
inline constexpr const char* REMOTE_COMPILE_FAILED =
    "Remote Agent '%s' failed to build '%s' with status '%d'; building it here to confirm.";
// <host> <source> <seconds>
inline constexpr const char* REMOTE_FAILURE_NOT_CONFIRMED =
    "'%s' built here after Remote Agent '%s' failed to build it: a failed hand-over of that agent";
inline constexpr const char* REMOTE_AGENT_STOPPING = "Remote Agent '%s' is stopping and gave '%s' back";
inline constexpr const char* REMOTE_NOT_ANSWERING =
    "Remote Agent '%s' did not answer a check within %0.3f secs while building '%s'";
inline constexpr const char* REMOTE_RESULT_TIMED_OUT =
    "Remote Agent '%s' sent no result for '%s' within %d secs";
// Free bytes, the folder, then needed bytes; WORK_SPACE_AVAILABLE takes the folder and then the
// free bytes.
inline constexpr const char* WORK_SPACE_FULL =
    "Refusing input files of other agents: %Lu bytes free in '%s', %Lu needed";
inline constexpr const char* WORK_SPACE_AVAILABLE = "The work folder '%s' has space again: %Lu bytes free";
inline constexpr const char* REMOTE_NOT_CACHED =
    "Remote result for '%s' carries hashes '%s' and '%s' that are not the job's; it is not cached";
// The destructor pair takes the remote job's name alone.
inline constexpr const char* REMOTE_DESTRUCTOR_STARTING = "Destructor starting for remote build job '%s'";
inline constexpr const char* REMOTE_DESTRUCTOR_FINISHED = "Destructor finished for remote build job '%s'";

// Program start-up and stop
inline constexpr const char* GENERATED_UUID = "Generated Agent UUID of %s";
// An alias of the library's text for the agent's id; GENERATED_UUID above takes the newly made id.
inline constexpr const char* AGENT_UUID = Utils::ProgramTexts::kAgentUuidIs;
// A plain line with no placeholder.
inline constexpr const char* STOPPING_AGENT = "Stopping Agent ...";
} // namespace Quarn::Agent::Texts

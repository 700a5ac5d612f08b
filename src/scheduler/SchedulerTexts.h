/*
 * Every constant here is a compile-time text or number in one namespace, which is opened three
 * times and grouped by the part of the scheduler that uses it. Most texts are format strings, and
 * their placeholders fix the order and type of the values a caller passes. %u takes an unsigned
 * value, %0.1f and %0.3f a floating value, %Lu and %Ld a 64-bit integer and %z a size_t, while %%
 * prints one percent sign. Texts shared with the agent are aliases of library constants, so
 * changing the library's wording changes both programs.
 */
#pragma once

// Fixed texts of the scheduler: log lines, answers, configuration keys and
// file names. Defined here once and used everywhere; those the agent shares
// are names for the library's (Utils::ProgramTexts, Utils::ConfigKeys).

#include "utils/ConfigKeys.h"
#include "utils/Messages/MsgGetScheduledJobs.h"
#include "utils/ProgramTexts.h"

#include <Poco/Types.h>

namespace Quarn::Scheduler::Texts
{
// Application
inline constexpr const char* DISPLAY_NAME = "Quarn Scheduler";
inline constexpr const char* APP_NAME = "quarn-scheduler";
inline constexpr const char* STOPPING_SCHEDULER = "Stopping Scheduler ...";

// Configuration keys only the scheduler reads (the shared ones are in utils/ConfigKeys.h)
inline constexpr const char* KEY_AGENT_ONLINE_TIMEOUT = "agent_online_timeout_seconds";
// The unit follows the key above: seconds.
inline constexpr unsigned DEFAULT_AGENT_ONLINE_TIMEOUT = 30;
inline constexpr const char* KEY_PRIMING_MAX_JOBS = "scheduling_algorithm.priming_the_build_queue_max_jobs";
// A count of jobs, for the key on the line above.
inline constexpr unsigned DEFAULT_PRIMING_MAX_JOBS = 10;
// No default constant is defined for this key here.
inline constexpr const char* KEY_FORCE_REMOTE = "scheduling_algorithm.force_scheduling_to_remote_agents";
inline constexpr const char* KEY_TIMER_START = "scheduling_timer.start_interval_milliseconds";
// Both timer values are milliseconds, as their keys say: 500 for the start interval and 50 for the
// periodic one.
inline constexpr unsigned DEFAULT_TIMER_START = 500;
inline constexpr const char* KEY_TIMER_PERIODIC = "scheduling_timer.periodic_interval_milliseconds";
inline constexpr unsigned DEFAULT_TIMER_PERIODIC = 50;
// An alias of the library key, so the scheduler and the agent read the same setting name.
inline constexpr const char* KEY_ELEVATE_THREADS = Utils::ConfigKeys::kElevateThreads;

// Scheduler construction and state
inline constexpr const char* CACHING_IS = Utils::ProgramTexts::kCachingWithinCluster;
inline constexpr const char* ENABLED = Utils::ProgramTexts::kEnabled;
inline constexpr const char* DISABLED = Utils::ProgramTexts::kDisabled;
inline constexpr const char* SCHEDULER_INITIALIZED = "Scheduler is initialized";

// Registry
inline constexpr const char* AGENT_ALREADY_REGISTERED = "Agent already registered : '%s' from '%s:%u'";
// Takes the agent's name, then an address and an unsigned port, like the already-registered text
// above.
inline constexpr const char* AGENT_REGISTERED_OK = "Agent registered itself OK : '%s' from '%s:%u'";
inline constexpr const char* CLUSTER_SLOTS = Utils::ProgramTexts::kClusterSlots;
// Takes five values: a string, an address with its port, then a second address with its port. The
// offline and status texts that follow open with the same five.
inline constexpr const char* AGENT_DEREGISTERED =
    "Scheduler de-registered agent of '%s' '%s:%u' registered at '%s:%u'";
inline constexpr const char* MARKING_CLOSING_AT = "Marking AgentConnection '%s' as closing at '%s:%u'";
inline constexpr const char* MARKING_CLOSING_FOR = "Marking AgentConnection '%s' as closing for '%s:%u'";
inline constexpr const char* REMOVING_CONNECTION = "Removing AgentConnection '%s' connected at '%s:%u'";
inline constexpr const char* FOUND_OFFLINE_AGENT =
    "Scheduler found offline agent '%s' '%s:%u' connected at '%s:%u'";
inline constexpr const char* AGENT_APPEARS_OFFLINE =
    "Agent appears to be offline. Will de-register it : '%s' '%s:%u' connected at '%s:%u'";
// Takes the five identifying values as above, then CPU as a float. Next come the virtual and
// physical totals and used amounts as 64-bit unsigned values, and the two used shares as floats.
inline constexpr const char* UPDATED_AGENT_STATUS =
    "Scheduler updated agent status from '%s' '%s:%u' connected at '%s:%u' "
    "[CPU=%0.1f;MemVirtTotal=%Lu;MemVirtUsed=%Lu;MemVirtUsed%%=%0.1f;MemPhysTotal=%Lu;MemPhsyUsed=%Lu;"
    "MemPhysUsed%%=%0.1f]";
inline constexpr const char* RECEIVED_AGENT_STATUS = "Received AgentStatus from Agent '%s'";
// Two unsigned counts follow the agent's name: jobs to schedule, then jobs to cancel.
inline constexpr const char* RECEIVED_STATUS_COUNTS =
    "Received AgentStatus from Agent '%s' : %u Jobs For Scheduling, %u Jobs to Cancel";
// Takes three names in this order: the job, the agent it came from, and the agent it was assigned
// to.
inline constexpr const char* JOB_CANCELLING =
    "Build Job '%s' from agent '%s' is cancelling. Will notify assigned agent '%s'";
// Here an unsigned count comes before the agent's name.
inline constexpr const char* RECEIVED_CACHE_ENTRIES = "Received %u new cache entries from agent '%s'";
// Both texts take the agent's name and its address with port, then two strings; the second text
// adds the name of the agent the slot works for.
inline constexpr const char* SLOT_FOR_ITSELF = "Agent '%s' '%s:%u' is %s '%s' for itself";
inline constexpr const char* SLOT_FOR_AGENT = "Agent '%s' '%s:%u' is %s '%s' for agent '%s'";
inline constexpr const char* SLOT_BUILDING = Utils::ProgramTexts::kAgentBuilding;
inline constexpr const char* PRE_PROCESSING = "pre-processing";
inline constexpr const char* COMPILING = "compiling";
// A connection serves one agent: what it is refused or ignored otherwise.
inline constexpr Poco::UInt32 REGISTER_REFUSED = 1;
inline constexpr const char* REGISTER_ONLINE_ELSEWHERE =
    "Agent '%s' is registered and online from another host";
inline constexpr const char* REGISTER_OTHER_AGENT = "This connection is registered for another Agent";
// An agent registers at most this many build slots (none for one that only
// hands its jobs to others).
inline constexpr Poco::UInt32 MAX_BUILD_SLOTS_PER_AGENT = Utils::ConfigKeys::kMaxNumberOfBuildSlots;
// The reported count comes first and the limit second, both unsigned.
inline constexpr const char* REGISTER_BAD_SLOT_COUNT = "Number of build slots %u exceeds the limit of %u";
// A status that reports more build slots than the agent registered is dropped.
inline constexpr const char* STATUS_TOO_MANY_SLOTS =
    "Dropping AgentStatus from Agent '%s' : it reports %z build slots, %u are registered";
// The trailing %s takes a whole reason text. A reason with a placeholder of its own, such as
// REGISTER_ONLINE_ELSEWHERE, must be formatted before it is passed.
inline constexpr const char* REGISTER_REFUSED_LOG = "Refused registration of Agent '%s' from '%s:%u' : %s";
// Takes three names: the entry, the agent that owns it, and the agent whose status carried it. The
// next text keeps that order, with an operation in place of the entry.
inline constexpr const char* FOREIGN_CACHE_ENTRY =
    "Ignoring new cache entry '%s' of Agent '%s' in AgentStatus from Agent '%s'";
inline constexpr const char* FOREIGN_CACHE_OPERATION =
    "Ignoring CacheOperation '%s' for Agent '%s' in AgentStatus from Agent '%s'";
// Agents are named by host name and listen address.
inline constexpr const char* AGENT_BACKING_OFF =
    "Agent '%s' '%s:%u' failed %u hand-overs in a row : it gets no jobs of other agents for %Ld secs";
// Takes two agents, each as name, address and port: the unreachable one first, then the one it
// could not be reached from. The pause follows as a 64-bit signed number of seconds, the same type
// the backing-off text above uses.
inline constexpr const char* AGENT_UNREACHABLE_FROM =
    "Agent '%s' '%s:%u' could not be reached from Agent '%s' '%s:%u' : it gets no jobs of that agent for %Ld "
    "secs";
// Paired with the next text; both take the agent's name, address and port.
inline constexpr const char* AGENT_WORK_SPACE_FULL =
    "Agent '%s' '%s:%u' has no space for input files : it gets none";
inline constexpr const char* AGENT_WORK_SPACE_AGAIN = "Agent '%s' '%s:%u' has space for input files again";
inline constexpr const char* FOREIGN_STATUS_JOB =
    "Ignoring Build Job '%s' of Agent '%s' in AgentStatus from Agent '%s'";
// Takes the agent name from the request, then the connection's address and port, then the agent
// that connection is registered for.
inline constexpr const char* FOREIGN_GET_SCHEDULED_JOBS =
    "GetScheduledJobs names Agent '%s', but the connection '%s:%u' is registered for Agent '%s'";

// Job queues and the timer
inline constexpr const char* NOTIFYING_AGENT_TO_USE = "Notifying Agent '%s' to use '%s' to build '%s'";
inline constexpr const char* NOTIFYING_AGENT_TO_CANCEL =
    "Notifying assigned Agent '%s' to cancel build of '%s'";
inline constexpr const char* SENDING_SCHEDULED_JOBS = "Sending ScheduledJobs for Agent '%s'";
inline constexpr const char* SCHEDULED_JOBS_NOT_REGISTERED =
    "Sending ScheduledJobs for Agent '%s' with error : Not Registered";
inline constexpr const char* AGENT_NOT_REGISTERED = "Agent Not Registered";
// The last %s takes one of the three queue names that follow it.
inline constexpr const char* REMOVED_FROM_QUEUE = "Removed BuildJob '%s' for agent '%s' from %s";
inline constexpr const char* SCHEDULED_QUEUE = "scheduled queue";
inline constexpr const char* SCHEDULING_QUEUE = "scheduling queue";
inline constexpr const char* CANCELLING_QUEUE = "cancelling queue";
inline constexpr const char* UNSCHEDULING_JOB =
    "Unscheduling BuildJob '%s' with Agent '%s' because it is de-registering.";
// Three variants for the timer's errors: the first two carry a message (the second one quoted),
// the third carries none.
inline constexpr const char* TIMER_ERROR = "Scheduler timer had an error : %s";
inline constexpr const char* TIMER_STD_ERROR = "Scheduler Timer hit error : '%s'";
inline constexpr const char* TIMER_UNKNOWN_ERROR = "Scheduler timer had an error";

// Long-polls and the cache-operation relay
// The agents count on it: a long-poll unanswered for longer is opened again.
inline constexpr long LONG_POLL_WAIT_MILLISECONDS =
    Utils::Messages::MsgGetScheduledJobs::longPollPeriodMilliseconds;
inline constexpr const char* CHECKING_FOR_JOBS =
    "Checking for Scheduled/Cancelling Jobs to send to Agent '%s' at '%s:%u'";
inline constexpr const char* NO_CONNECTION_JOBS_LOOP =
    "No AgentConnection found for Agent '%s', so exiting AgentGetScheduledJobs loop";
inline constexpr const char* NO_AGENT_JOBS_LOOP =
    "AgentConnection no longer associated with Agent '%s', so exiting AgentGetScheduledJobs loop";
inline constexpr const char* CONNECTION_CLOSING_JOBS_LOOP =
    "AgentConnection for Agent '%s' '%s:%u' is found to be closing";
inline constexpr const char* NOTIFYING_CACHE_OPERATION = "Notifying Agent '%s' of CacheOperation '%s'";
// Two unsigned counts, scheduled then cancelling, come before the agent's name.
inline constexpr const char* SENDING_JOBS = "Sending %u ScheduledJobs and %u CancellingJobs to Agent '%s'";
inline constexpr const char* FINISHED_JOBS_SUBSCRIBE = "Finished Subscribe for ScheduledJobs for Agent '%s'";
inline constexpr const char* JOBS_SUBSCRIBE_ABORTED =
    "Subscribe for ScheduledJobs for Agent '%s' hit ConnectionAborted : %s";
inline constexpr const char* JOBS_SUBSCRIBE_ERROR =
    "Subscribe for ScheduledJobs for Agent '%s' hit error : %s";
inline constexpr const char* JOBS_SUBSCRIBE_UNKNOWN_ERROR =
    "Subscribe for ScheduledJobs for Agent '%s' hit error";
inline constexpr const char* NO_CONNECTION_STATUS_LOOP =
    "No AgentConnection found for Agent '%s', so exiting AgentStatus loop";
inline constexpr const char* NO_AGENT_STATUS_LOOP =
    "AgentConnection no longer associated with Agent '%s', so exiting AgentStatus loop";
inline constexpr const char* CONNECTION_CLOSING_STATUS_LOOP =
    "AgentConnection in AgentStatus loop for Agent '%s' '%s:%u' is found to be closing";
inline constexpr const char* STATUS_NOT_REGISTERED =
    "Received AgentStatus from Agent '%s' with error : Not Registered";
inline constexpr const char* STATUS_MISMATCH =
    "In AgentStatus from Agent '%s' with error : Mismatched registered Agent vs AgentConnection";
// One address and port, in the same %s:%u form as the other connection texts.
inline constexpr const char* CONNECTION_CLOSED_BY_PEER_AT = "Connection '%s:%u' was closed by peer.";
inline constexpr Poco::UInt32 CACHE_OPERATION_FAILED = 1;
inline constexpr const char* AGENT_NOT_IN_CLUSTER = "Agent not currently registered within the Cluster";
// Takes three strings: the operation, its subject, and the text after the colon.
inline constexpr const char* CANNOT_CACHE_OPERATION = "Cannot %s '%s' : '%s'";

// Network server and connections
inline constexpr int STATUS_RECEIVE_TIMEOUT_SECONDS = 3;
inline constexpr const char* CLIENT_CONNECTED = "Client connected on '%s'";
inline constexpr const char* FAILED_TO_RECEIVE = "Shutting down connection with '%s'. Failed to receive.";
inline constexpr const char* FAILED_TO_PARSE = "Shutting down connection with '%s'. Failed to parse msg.";
inline constexpr const char* UNKNOWN_MESSAGE = Utils::ProgramTexts::kUnknownMessage;
inline constexpr const char* HANDSHAKE_NOT_OK =
    "Shutting down connection with '%s'. Connection handshake not OK";
// Unlike its neighbours, this text does not quote the peer's %s.
inline constexpr const char* ENDING_CONNECTION = "Ending connection with %s";
inline constexpr const char* CLOSED_BY_PEER = Utils::ProgramTexts::kClosedByPeer;
inline constexpr const char* HANDLER_ERROR = Utils::ProgramTexts::kHandlerError;
inline constexpr const char* HANDLER_STD_ERROR = "Network socket handler exited with error : '%s'";
inline constexpr const char* HANDLER_UNKNOWN_ERROR = Utils::ProgramTexts::kHandlerUnknownError;
inline constexpr const char* FAILED_TO_SEND = Utils::ProgramTexts::kFailedToSend;
// This text and the next three each take two strings: the agent's name, then where it came from as
// one text.
inline constexpr const char* AGENT_ATTEMPTING_REGISTER =
    "Agent attempting to register itself : '%s' from '%s'";
inline constexpr const char* AGENT_LIST_REQUESTED = "Agent List requested (for Monitor) from '%s' '%s'";
inline constexpr const char* AGENT_SUBSCRIBING_STATUS =
    "Agent subscribing to report its Status : '%s' from '%s'";
inline constexpr const char* AGENT_SUBSCRIBING_JOBS =
    "Agent subscribing to ScheduledJobs updates : '%s' from '%s'";
inline constexpr const char* CACHE_OPERATION_FOR_CLUSTER =
    "Received CacheOperation request '%s' from Agent '%s' at '%s'";
inline constexpr const char* CACHE_OPERATION_FOR_AGENT =
    "Received CacheOperation request '%s' for Agent '%s' from '%s'";
// An unsigned id inside quotes.
inline constexpr const char* CACHE_OPERATION_NOT_HANDLED = "CacheOperationID '%u' is not handled";
inline constexpr const char* BEFORE_HANDSHAKE =
    "Shutting down connection with '%s'. Received '%s' before a connection handshake";
} // namespace Quarn::Scheduler::Texts

namespace Quarn::Scheduler::Texts
{
// Connection handshake
inline constexpr const char* COMPONENT_AGENT = "quarn-agent";
inline constexpr const char* COMPONENT_MONITOR = "quarn-monitor";
// Takes four strings: the client, two that place it, and a bracketed fourth; the OK text below
// drops the bracketed one.
inline constexpr const char* HANDSHAKE_STARTING =
    "Client '%s' starting connection handshake from '%s' '%s' [%s]";
inline constexpr const char* HANDSHAKE_OK = "Client '%s' connection handshake OK from '%s' '%s'";
} // namespace Quarn::Scheduler::Texts

namespace Quarn::Scheduler::Texts
{
// Scheduling and scoring
inline constexpr const char* NO_MATCHING_ENVIRONMENT =
    "Scheduling '%s' for '%s' ('%s', '%s', '%s', '%s') : Ignoring Agent '%s' '%s:%u' since no matching build "
    "environment";
// Takes two strings, then the requester's address and port, then the assigned agent's name,
// address and port.
inline constexpr const char* SCHEDULED_COMPILE =
    "Scheduling request of '%s' from '%s' at '%s:%u'. Assigned to '%s' at '%s:%u'";
// The final %s takes a list put together from the per-agent pieces below, each of which ends with
// a comma.
inline constexpr const char* SCORES_ARE = "Scheduling '%s' from '%s' '%s:%u'. Scores are %s";
// Takes an agent's name, four unsigned counts, and its score with three decimals.
inline constexpr const char* AGENT_SCORE =
    "%s(%u/%u slots, %u pending, %u pre-proc pending, %u pre-proc running)=%0.3f, ";
inline constexpr const char* CACHE_HIT_SCORE = "%s(CacheHit!)=%0.3f,";
// An agent the requester's input files reach more slowly than its own compiles get through them.
inline constexpr const char* SENDING_COSTS_MORE = "%s(sending costs more than building at home)=0.000, ";
} // namespace Quarn::Scheduler::Texts

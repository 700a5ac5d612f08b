/*
 * Each text is an inline constexpr C string, so every file that includes this header shares one
 * definition per name. Texts holding %s, %u, %d or %0.3f are printf-style formats, and their
 * arguments must match in count, order and type. Several names are aliases of texts defined in
 * Utils, so their words are kept in one place and their arguments are fixed there.
 */
#pragma once

// Fixed texts of the monitor: log lines, window and menu texts, configuration
// keys and file names. Defined here once; code and tests use these names.

#include "utils/FoundationTexts.h"
#include "utils/ProgramTexts.h"

namespace Quarn::Monitor::Texts
{
// Program
inline constexpr const char* APP_NAME = "quarn-monitor";
inline constexpr const char* FRAME_TITLE = "Quarn Build Monitor";
// The same pointer as the Utils constant, so the monitor looks for the agent's dynamic file under
// the name defined once in Utils.
inline constexpr const char* AGENT_DYNAMIC_CONFIG_FILE_NAME =
    ::Quarn::Utils::Texts::AGENT_DYNAMIC_CONFIG_FILE_NAME;

// Command line
inline constexpr const char* HELP_HELP = "displays help on the command line parameters";
// Help texts of the command-line options; none of them is a format.
inline constexpr const char* HELP_TEST = "test switch";
// The three set texts end in 'e.g. ', so HELP_SET_EXAMPLE can follow them directly on the help
// line.
inline constexpr const char* HELP_SET_COMMON = "Set values in Common XML config file e.g. ";
inline constexpr const char* HELP_SET_MONITOR = "Set values in Monitor XML config file e.g. ";
inline constexpr const char* HELP_SET_AGENT = "Set values in Agent XML config file e.g. ";
// Shows the update format: key=value items, each ended by ';' and each key a dotted path; the
// escaped quotes are part of the text.
inline constexpr const char* HELP_SET_EXAMPLE = "\"key1.subkey1=value1;key2.subkey2=value2;\"";
inline constexpr const char* HELP_SHOW_SETTINGS = "Show the Settings dialog";

// Configuration keys
inline constexpr const char* KEY_WINDOW_LEFT = "window_position.left";
// Keys are dotted paths, which a Poco XML configuration reads as nested elements:
// window_position.top is <top> inside <window_position>.
inline constexpr const char* KEY_WINDOW_TOP = "window_position.top";
inline constexpr const char* KEY_WINDOW_WIDTH = "window_size.width";
inline constexpr const char* KEY_WINDOW_HEIGHT = "window_size.height";
inline constexpr const char* KEY_ALWAYS_ON_TOP = "window_position.always_on_top";
inline constexpr const char* KEY_TEST_DATA_ENABLED = "cache.test_data.enabled";
// All three test-data keys share the cache.test_data element.
inline constexpr const char* KEY_TEST_DATA_NUMBER_ENTRIES = "cache.test_data.number_entries";
inline constexpr const char* KEY_TEST_DATA_FILE_SIZE = "cache.test_data.file_size";

// Application
inline constexpr const char* AGENT_UUID_IS = Utils::ProgramTexts::kAgentUuidIs;
// A machine without an agent is normal: its commands for this machine's agent wait for one.
inline constexpr const char* AGENT_UUID_MISSING =
    "No Agent has run on this machine yet (no 'agent.uuid' in '%s')";
// %s takes the names of the files read; the next text takes no argument and covers the case where
// there are none.
inline constexpr const char* CONFIGURATION_FILES_READ = "Configuration files read : %s";
inline constexpr const char* NO_CONFIGURATION_FILES_READ = "No configuration file was read";
inline constexpr const char* UPDATING_CONFIG = "Updating config file values...";
// %s=%s takes the key, then the value.
inline constexpr const char* UPDATING_CONFIG_ITEM = "Updating config file with %s=%s";
// %s takes the path of the updated file.
inline constexpr const char* FINISHED_UPDATING_FILE = "Finished updating config values in file '%s'.";
inline constexpr const char* FINISHED_UPDATING = "Finished updating config values. Exiting";
// Three asterisks, printed in place of a value that is hidden.
inline constexpr const char* MASKED_VALUE = "***";
// The two error texts with '%s' take an exception's message in quotes; the texts with UNKNOWN in
// their names take no argument.
inline constexpr const char* ON_INIT_ERROR = "Error in QuarnApplication::OnInit : '%s'";
inline constexpr const char* ON_INIT_UNKNOWN_ERROR = "Error in QuarnApplication::OnInit()";
inline constexpr const char* MAIN_LOOP_ERROR = "Error in QuarnApplication::OnExceptionInMainLoop : '%s'";
inline constexpr const char* MAIN_LOOP_UNKNOWN_ERROR = "Error in QuarnApplication::OnExceptionInMainLoop()";
inline constexpr const char* UNHANDLED_EXCEPTION = "Error found in QuarnApplication::OnUnhandledException()";
// %s takes a name; with APP_NAME it gives 'Exiting quarn-monitor'.
inline constexpr const char* EXITING = "Exiting %s";
inline constexpr const char* NO_TRAY =
    "The desktop offers no notification area: the task-bar icon is not shown";

// Scheduler connections (status client and cache command sender)
inline constexpr const char* CONNECTING = "Connecting to Scheduler at '%s:%u'";
// CONNECTING and CONNECTED take the scheduler's host (%s) and port (%u); 'sched' and 5555 give
// 'Connecting to Scheduler at 'sched:5555''.
inline constexpr const char* CONNECTED = "Succesfully connected to Scheduler at '%s:%u'";
// Takes %s, then %u: the error's text, then an unsigned number shown in brackets.
inline constexpr const char* HANDSHAKE_ERROR = "Connection handshake with Scheduler gives error : '%s' [%u]";

// Status client
inline constexpr const char* STATUS_THREAD_NAME = "SchedulerStatus";
// The started and finished lines take no argument; of the error lines, only the STD variant puts
// its %s in quotes.
inline constexpr const char* STATUS_THREAD_STARTED = "SchedulerStatus Thread started";
inline constexpr const char* STATUS_THREAD_FINISHED = "SchedulerStatus Thread finished";
inline constexpr const char* STATUS_THREAD_ERROR = "SchedulerStatus Thread exited with error : %s";
inline constexpr const char* STATUS_THREAD_STD_ERROR = "SchedulerStatus Thread exited with error : '%s'";
inline constexpr const char* STATUS_THREAD_UNKNOWN_ERROR = "SchedulerStatus Thread exited with error";
// The pass lines follow the same pattern as the thread lines: a plain %s, a quoted %s, or no
// argument.
inline constexpr const char* STATUS_PASS_ERROR = "SchedulerStatus pass failed with error : %s";
inline constexpr const char* STATUS_PASS_STD_ERROR = "SchedulerStatus pass failed with error : '%s'";
inline constexpr const char* STATUS_PASS_UNKNOWN_ERROR = "SchedulerStatus pass failed with error";
inline constexpr const char* CONTACTING_SCHEDULER =
    "Contacting Scheduler for list of other registered Agents";
// The aliases of Utils::ProgramTexts here share their words with other code; their arguments are
// fixed where they are defined.
inline constexpr const char* CLUSTER_SLOTS = Utils::ProgramTexts::kClusterSlots;
// '%u : %s': an unsigned number, then a text.
inline constexpr const char* AGENTS_LIST_ERROR = "Get list of Agents from Scheduler gives error : '%u : %s'";
inline constexpr const char* CONNECTION_CLOSED_BY_PEER = Utils::ProgramTexts::kClosedByPeer;
inline constexpr const char* CLUSTER_INFO_ERROR = Utils::ProgramTexts::kClusterInfoError;
inline constexpr const char* CLUSTER_INFO_TIME = Utils::ProgramTexts::kClusterInfoTook;
// Takes five arguments: a string, then a host string and an unsigned port joined by ':', then two
// more strings.
inline constexpr const char* AGENT_BUILDING_FOR = "Agent '%s' '%s:%u' is building '%s' for agent '%s'";
inline constexpr const char* AGENT_BUILDING = Utils::ProgramTexts::kAgentBuilding;

// Cache command sender
inline constexpr const char* UNKNOWN_MESSAGE = "Unknown message '%u' to send to Scheduler";
// The message name MsgSchedulerCacheOperation appears literally in these lines; only the error
// line takes arguments, '%u : %s' as in the agents-list error.
inline constexpr const char* SENDING_CACHE_OPERATION =
    "Sending message MsgSchedulerCacheOperation to Scheduler";
inline constexpr const char* SEND_CACHE_OPERATION_FAILED =
    "Sending message MsgSchedulerCacheOperation to Scheduler : failed to send";
inline constexpr const char* CACHE_OPERATION_OK = "Scheduler received message MsgSchedulerCacheOperation OK";
inline constexpr const char* CACHE_OPERATION_ERROR =
    "Sending message MsgSchedulerCacheOperation to Scheduler gives error : '%u : %s'";
// %s takes the error's description for the box.
inline constexpr const char* CACHE_ERROR_BOX_TEXT = "Error : %s";
// The scheduler accepted the connection but did not answer in time: the log
// line and the description in the error box (host, port, seconds).
inline constexpr const char* CACHE_OPERATION_TIMED_OUT =
    "Sending message MsgSchedulerCacheOperation to Scheduler at '%s:%u' : no answer within %d secs";
// Takes the same three arguments as the log line above: host, port and seconds; 'sched', 5555 and
// 30 end in 'within 30 secs'.
inline constexpr const char* CACHE_OPERATION_TIMEOUT_DESCRIPTION =
    "The Scheduler at '%s:%u' did not answer within %d secs";

// Status bar
inline constexpr const char* STATUS_DISCONNECTED = "Disconnected";
// The connection texts and the cache-command text take no argument.
inline constexpr const char* STATUS_CONNECTED = "Connected";
// A fourth field, shown while a cache command waits for the scheduler.
inline constexpr const char* STATUS_CACHE_COMMAND = "Cache command sent";
// The '- ...' texts take no argument; STATUS_SLOTS and STATUS_JOBS take an unsigned count, so 8
// gives '8 slots'.
inline constexpr const char* STATUS_NO_SLOTS = "- slots";
inline constexpr const char* STATUS_NO_JOBS_FIRST = "- Jobs building";
inline constexpr const char* STATUS_NO_JOBS = "- jobs building";
inline constexpr const char* STATUS_SLOTS = "%u slots";
inline constexpr const char* STATUS_JOBS = "%u jobs building";

// Pop-up menu
inline constexpr const char* MENU_SHOW_WINDOW = "&Show Quarn Monitor window";
// In wx menu labels '&' marks the next letter as the item's mnemonic and is not shown: '&Always On
// Top' shows 'Always On Top' with A marked.
inline constexpr const char* MENU_ALWAYS_ON_TOP = "&Always On Top";
inline constexpr const char* MENU_SETTINGS = "Se&ttings";
inline constexpr const char* MENU_CACHE = "&Cache";
inline constexpr const char* MENU_PURGE_TO_MAX = "&Purge Cache on this Agent to Max Disk Space";
inline constexpr const char* MENU_PURGE = "&Purge all Cache on this Agent";
// Here the mnemonic is the 'a' of 'all Agents', not the P of the first word.
inline constexpr const char* MENU_PURGE_ALL = "Purge all Cache on &all Agents";
inline constexpr const char* MENU_CREATE_TEST_DATA = "&Create Cache Test Data on this Agent";
inline constexpr const char* MENU_EXIT = "E&xit";

// Cache commands of the menu
inline constexpr const char* PURGE_TO_MAX_CAPTION = "Cache Purging to Max Disk Space for '%s'";
// %u takes the limit in MBytes; 2048 gives '...max disk space of 2048 MBytes?'.
inline constexpr const char* PURGE_TO_MAX_QUESTION =
    "Are you sure you want to purge Cache for this Agent to meet max disk space of %u MBytes?";
// In these captions %s names the agent; PURGE_TO_MAX_CAPTION puts it in quotes and the others do
// not.
inline constexpr const char* PURGE_CAPTION = "Cache Purging For Agent %s";
inline constexpr const char* PURGE_QUESTION =
    "Are you sure you want to completely purge the Cache for this Agent?";
// Takes no argument: the question covers every agent of the cluster.
inline constexpr const char* PURGE_ALL_CAPTION = "Cache Purging For all Agents";
inline constexpr const char* PURGE_ALL_QUESTION =
    "Are you sure you want to completely purge the Cache on ALL Agents within the Cluster?";
inline constexpr const char* TEST_DATA_CAPTION = "Cache Test Data For Agent %s";
inline constexpr const char* TEST_DATA_QUESTION =
    "Are you sure you want to create Cache Test data for this Agent?";
// Confirmation texts without arguments: singular for one agent, plural for all of them.
inline constexpr const char* PURGE_AGENT_DONE = "Cache purge is being processed by the Agent...";
inline constexpr const char* PURGE_AGENTS_DONE = "Cache purge is being processed by the Agents...";
inline constexpr const char* TEST_DATA_DONE = "Cache Test Data is being created by the Agent...";

// Error lines of the cache commands
inline constexpr const char* PURGE_TO_MAX_FAILED = "Cache Purging To Max Disk Space failed with error : %s";
// Each failure has a %s variant for the error's message and an UNKNOWN variant with no argument.
inline constexpr const char* PURGE_TO_MAX_FAILED_UNKNOWN =
    "Cache Purging To Max Disk Space failed with error";
inline constexpr const char* PURGE_FAILED = "Cache Purging For Agent failed with error : %s";
inline constexpr const char* PURGE_FAILED_UNKNOWN = "Cache Purging For Agent failed with error";
inline constexpr const char* PURGE_ALL_FAILED = "Cache Purging For Cluster failed with error : %s";
inline constexpr const char* PURGE_ALL_FAILED_UNKNOWN = "Cache Purging For Cluster failed with error";
inline constexpr const char* TEST_DATA_FAILED = "Cache create Test Data For Agent failed with error : %s";
inline constexpr const char* TEST_DATA_FAILED_STD =
    "Cache create Test Data  For Agent failed with error : %s";
inline constexpr const char* TEST_DATA_FAILED_UNKNOWN = "Cache create Test Data  For Agent failed with error";

// Cluster canvas
inline constexpr const char* SCHEDULER_NAME = "Scheduler";
inline constexpr const char* SCHEDULER_PLACEHOLDER_UUID = "111111111111";
// Takes two unsigned numbers: 3 and 8 give '[3/8]'. The debug agent label adds four more numbers
// in parentheses and the scheduler's label adds two.
inline constexpr const char* NODE_LABEL = "[%u/%u]";
inline constexpr const char* NODE_LABEL_DEBUG = "[%u/%u] (%u,%u,%u,%u)";
inline constexpr const char* SCHEDULER_LABEL_DEBUG = "[%u/%u] (%u,%u)";
inline constexpr const char* SCHEDULER_NOT_CONNECTED_LABEL = "[not connected]";
// The agent tooltip ends in '@ ' so more text can follow it; the offline advisory starts with two
// line breaks, which leaves a blank line before it.
inline constexpr const char* AGENT_TOOLTIP = "Agent @ ";
inline constexpr const char* AGENT_OFFLINE_TOOLTIP = "\n\nADVISORY : Agent is offline";
// Takes two strings, one on each side of '@'; the offline form takes one string and adds '[not
// connected]'.
inline constexpr const char* SCHEDULER_TOOLTIP = "%s @ %s";
inline constexpr const char* SCHEDULER_OFFLINE_TOOLTIP = "%s [not connected]";
// Takes width and height as %d.
inline constexpr const char* CANVAS_RESIZE = "Canvas resize to w=%d, h=%d";
inline constexpr const char* DRAWING_START = "Drawing start";
// %0.3f prints seconds with three decimals: 1.23456 gives 'Took 1.235 secs'.
inline constexpr const char* DRAWING_END = "Drawing end. Took %0.3f secs";
inline constexpr const char* DC_SIZE = "DC size now w=%d h=%d";
inline constexpr const char* UNKNOWN_DC_KIND = "Unknown wxDC kind";

// Settings
inline constexpr const char* SAVING_SETTINGS = "Saving settings to config file '%s'";
// Two strings go between 'quarn-cl' and '.xml': 'a' and 'b' give 'quarn-clab.xml'.
inline constexpr const char* HOOK_CONFIG_FILE = "quarn-cl%s%s.xml";
inline constexpr const char* COMMON_CHANGED_CAPTION = "Quarn Settings changed";
// Adjacent string literals are joined into one text at compile time; '\n' splits the text into two
// lines.
inline constexpr const char* COMMON_CHANGED_TEXT = "You have changed the common settings.\nPlease restart "
                                                   "all of the local Quarn Services for new settings to "
                                                   "take effect.";
inline constexpr const char* AGENT_CHANGED_CAPTION = "Quarn Agent Settings changed";
// Follows the same pattern: one joined literal with one line break.
inline constexpr const char* AGENT_CHANGED_TEXT =
    "You have changed the local Quarn Agent settings.\nPlease "
    "restart the Quarn Agent Service for new settings to take effect.";
inline constexpr const char* SETTINGS_TITLE = "Quarn Build Accelerator Settings";
inline constexpr const char* COMMON_SETTINGS_BOX = "Common Settings";
inline constexpr const char* CACHE_SETTINGS_BOX = "Cache Settings";
inline constexpr const char* SCHEDULER_ADDRESS_LABEL = "Scheduler IP Address :";
inline constexpr const char* SCHEDULER_PORT_LABEL = "Scheduler IP Port :";
inline constexpr const char* CLUSTER_SECRET_LABEL = "Cluster Secret Key :";
inline constexpr const char* SHOW_SECRET_LABEL = "Show";
inline constexpr const char* COMMON_NOTE = "Note: Changed Common settings will take effect\nafter you "
                                           "restart all the Quarn services and applications.";
inline constexpr const char* SCHEDULER_ADDRESS_TIP =
    "Scheduler listening at this IP address or network hostname";
inline constexpr const char* SCHEDULER_PORT_TIP = "Scheduler listening at this IP Port";
// One literal joined from two parts; the advice in parentheses is part of the tooltip text.
inline constexpr const char* CLUSTER_SECRET_TIP =
    "This Secret is used to authenticate all network connections "
    "within the Cluster (RECOMMENDED to change it from the default)";
inline constexpr const char* SHOW_SECRET_TIP = "Show the cluster secret key as text";
inline constexpr const char* CACHE_ENABLED_LABEL = "Enable Cache :";
inline constexpr const char* CACHE_ENABLED_TIP =
    "Cache (and re-use) of compiled c++ Object files for faster builds";
// Labels end in ' :' and tips are plain sentences; none of them takes an argument.
inline constexpr const char* CACHE_SIZE_LABEL = "Maximum disk space (MBytes) :";
inline constexpr const char* CACHE_SIZE_TIP =
    "Maximum disk space used by the Cache File Store (in Megabytes)";
// Page titles with the mnemonics A, S and M.
inline constexpr const char* AGENT_PAGE = "&Agent";
inline constexpr const char* SCHEDULER_PAGE = "&Scheduler";
inline constexpr const char* MONITOR_PAGE = "&Monitor";
inline constexpr const char* AGENT_ADDRESS_LABEL = "Listening IP Address :";
inline constexpr const char* AGENT_ADDRESS_TIP =
    "Agent will listen for incoming network connections on this IP address or network hostname";
inline constexpr const char* AGENT_PORT_LABEL = "Listening IP Port :";
inline constexpr const char* AGENT_PORT_TIP =
    "Agent will listen for incoming network connections on this IP Port";
inline constexpr const char* BUILD_SLOTS_LABEL = "Number Build Slots (CPUs) :";
inline constexpr const char* BUILD_SLOTS_TIP =
    "The number of build slots (CPUs) to be used by Quarn for compiling";
// The line break splits the note after 'effect'.
inline constexpr const char* AGENT_NOTE =
    "Note: Changed settings will take effect\nafter you restart the Agent Service.";
inline constexpr const char* SCHEDULER_PAGE_TEXT =
    "Currently there are no additional settings for the Scheduler";
// Plain texts for the pages that offer nothing to set.
inline constexpr const char* MONITOR_PAGE_TEXT = "Currently there are no additional settings for the Monitor";
inline constexpr const char* OK_BUTTON = "&OK";
inline constexpr const char* CANCEL_BUTTON = "&Cancel";
// Texts for an empty scheduler address or cluster secret; neither takes an argument.
inline constexpr const char* EMPTY_SCHEDULER_ADDRESS = "The Scheduler IP Address must not be empty.";
inline constexpr const char* EMPTY_CLUSTER_SECRET = "The Cluster Secret Key must not be empty.";

// Icons
inline constexpr const char* ICON_QUARN = "QUARN";
// Resource names for loadIcon; findIconData must know these exact strings, or loadIcon returns an
// invalid icon.
inline constexpr const char* ICON_WARNING = "QUARN_ICO_WARNING";
} // namespace Quarn::Monitor::Texts

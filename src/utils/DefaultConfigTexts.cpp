/*
 * Holds the default text of each program's XML configuration file as raw string literals. Each
 * text is returned through a function-local static, which is built once on the first call and
 * lives for the rest of the program. Only the common text is assembled from parts: the default
 * cluster secret is spliced between two literals. In every text, most keys are written inside XML
 * comments, so they document the default without setting it.
 */
#include "utils/DefaultConfigTexts.h"

namespace Quarn::Utils
{
namespace
{
// This part ends exactly at the opening cluster_secret_key tag, and the next part starts exactly
// at the closing tag. The element's content is therefore the secret constant with no surrounding
// whitespace. The raw string starts directly with the XML declaration, which XML requires to be
// the first characters of a document. Because the delimiter is plain, none of these texts may
// contain a closing parenthesis followed by a double quote, or the literal would end early.
const char* const commonTextBeforeSecret = R"(<?xml version="1.0" encoding="UTF-8"?>
<!--
  Settings of every Quarn program. A key set here takes precedence over the same key in a program's
  own file (quarn-scheduler.xml, quarn-agent.xml, quarn-cl.xml, quarn-monitor.xml) and in its
  .dynamic.xml file: to set a key for one program only, set it in that program's file, not here.
-->
<config>
    <!--
    Optional: location of Quarn's data, the parent of the directories logs, config, cache and work-temp.
    Default: /var/opt/Quarn
    <data_directory_path>/var/opt/Quarn</data_directory_path>
    -->
    <logging>
        <!--
        Optional: enables logging to file. Default: true
        <enabled>true</enabled>

        Optional: location of the log files. Default: /var/opt/Quarn/logs
        <output_directory_path>/var/opt/Quarn/logs</output_directory_path>

        Optional: log verbosity [none|fatal|critical|error|warning|notice|information|debug|trace].
        Default: "information", set below for every program (quarn-cl included: a few lines per run);
        the environment variable QUARN_LOG_LEVEL overrides it.
        -->
        <level>information</level>
    </logging>
    <scheduler>
        <!--
        Optional on the scheduler's machine, mandatory on an agent's machine: the IP address or host
        name of the scheduler to connect to. Default: the address this program listens on, which by
        default is the address of this machine's primary network interface.
        <ip_address></ip_address>
        -->
        <!--
        Optional: the scheduler's port. Default: 5555
        <ip_port>5555</ip_port>
        -->
    </scheduler>
    <cache>
        <!--
        Optional: whether caching is enabled. Default: true
        Read by the scheduler it governs the whole cluster; read by quarn-cl or quarn-agent it
        overrides the cluster's setting, so that one agent machine can opt out of caching.
        <enabled>true</enabled>

        Optional: location of the cache files. Default: the directory "cache" under data_directory_path
        <cache_directory_path>/var/opt/Quarn/cache</cache_directory_path>

        Optional: maximum size of the cache file store in megabytes. Default: 500
        <max_files_disk_space_mb>500</max_files_disk_space_mb>
        -->
    </cache>
    <!-- It is strongly recommended to change the below default <cluster_secret_key> -->
    <cluster_secret_key>)";

// Everything in network_socket_options is commented out, so this part adds no active key. It only
// closes the secret element and the root element. The text ends with a newline after the closing
// config tag.
const char* const commonTextAfterSecret = R"(</cluster_secret_key>
    <network_socket_options>
        <!--
        Optional: receive buffer size in bytes; -1 uses the operating system's default. Default: -1
        <socket_receive_buffer_size_bytes>-1</socket_receive_buffer_size_bytes>

        Optional: send buffer size in bytes; -1 uses the operating system's default. Default: -1
        <socket_send_buffer_size_bytes>-1</socket_send_buffer_size_bytes>

        Optional: receive time-out in seconds: a receive that gets nothing for this long fails.
        -1 sets none of its own; the programs bound their waits themselves: a connection's
        handshake, and every exchange of an agent with the scheduler, take at most 10 seconds
        (or this value when it is above 0 and shorter). Default: -1
        <socket_receive_timeout_secs>-1</socket_receive_timeout_secs>

        Optional: send time-out in seconds: a send that makes no progress for this long fails.
        -1 sets none of its own: a connection the scheduler or an agent accepted then gives up
        after 60 seconds, an agent's connection to the scheduler after 10 seconds (or this value
        when it is above 0 and shorter). Default: -1
        <socket_send_timeout_secs>-1</socket_send_timeout_secs>
        -->
    </network_socket_options>
</config>
)";

// Sets no key: logging and network_socket_options are left empty, with a note that the common file
// answers first. The inner config, cache, network_server, scheduler, builder, troubleshooting and
// other elements carry only commented examples. An edit that uncomments an example here changes
// that key for the agent only, and only where the common file does not set it. The sample values
// shown inside the comments are examples and are not read while they stay commented.
const char* const agentText = R"(<?xml version="1.0" encoding="UTF-8"?>
<config>
    <logging>
        <!-- This section lives in quarn-common.xml, which answers first: an entry added here is
             used only when quarn-common.xml does not set it. -->
    </logging>
    <network_socket_options>
        <!-- This section lives in quarn-common.xml, which answers first: an entry added here is
             used only when quarn-common.xml does not set it. -->
    </network_socket_options>
    <config>
        <!--
        Optional: run the agent's dispatch thread at high priority. Default: true
        <elevate_to_high_priority_threads>true</elevate_to_high_priority_threads>
        -->
    </config>
    <cache>
        <!--
        This section lives in quarn-common.xml, which answers first: an entry added here is
        used only when quarn-common.xml does not set it.

        Optional: largest number of entries one request for cache test data may create.
        Default: 100000
        <test_data_max_entries>100000</test_data_max_entries>

        Optional: largest size in bytes of one file of cache test data. Default: 16777216
        <test_data_max_file_size_bytes>16777216</test_data_max_file_size_bytes>
        -->
    </cache>
    <network_server>
        <!--
        Optional: bind and listen at this IP address or host name.
        Default: the address of this machine's primary network interface.
        <bind_address></bind_address>

        Optional: listening port. Default: 5556
        <bind_port>5556</bind_port>

        Optional: a public IP address, when it differs from bind_address. Default: the bind address
        <public_ip_address>192.0.2.10</public_ip_address>

        Optional: a public port, when it differs from the listening port. Default: the listening port
        <public_ip_port>5556</public_ip_port>

        Optional: maximum number of simultaneous threads serving connections. Default: 100
        <max_threads>100</max_threads>

        Optional: maximum number of queued connections; further connections are silently discarded.
        Default: 100
        <max_queued>100</max_queued>

        Optional: maximum idle time of a thread before it ends, in seconds. Default: 60
        <thread_idle_time_seconds>60</thread_idle_time_seconds>
        -->
    </network_server>
    <scheduler>
        <poll_timer>
            <!--
            Optional: first poll of the scheduler after this many milliseconds. Default: 500
            <start_interval_milliseconds>500</start_interval_milliseconds>

            Optional: poll the scheduler every this many milliseconds. Default: 200
            <periodic_interval_milliseconds>100</periodic_interval_milliseconds>

            Optional: send the agent's status to the scheduler at least every this many seconds.
            Default: 10
            <send_agent_status_wait_timeout_seconds>10</send_agent_status_wait_timeout_seconds>

            Optional: try to connect to the scheduler again after this many milliseconds.
            Default: 3000
            <connect_to_scheduler_interval_milliseconds>3000</connect_to_scheduler_interval_milliseconds>

            Optional: run the scheduler clients' timer threads at high priority. Default: true
            <elevate_to_high_priority_threads>true</elevate_to_high_priority_threads>
            -->
        </poll_timer>
    </scheduler>
    <builder>
        <!--
        Optional: the agent's temporary work directory.
        Default: the directory "work-temp" under data_directory_path of quarn-common.xml
        <temporary_work_path>/var/opt/Quarn/work-temp</temporary_work_path>

        Optional: purge files of the work directory older than this many days. Default: 5
        <temporary_work_path_purge_older_than_days>5</temporary_work_path_purge_older_than_days>

        Optional: how long to wait for the result of a job built by another agent, in seconds;
        after that the job goes back to the scheduler. Default: 1800
        <remote_build_result_timeout_seconds>1800</remote_build_result_timeout_seconds>

        Optional: the bounds of each compile for another agent, which runs confined:
        its CPU time in seconds (default: 600) and the memory it allocates in megabytes (default: 4096).
        <remote_compile_cpu_seconds>600</remote_compile_cpu_seconds>
        <remote_compile_memory_megabytes>4096</remote_compile_memory_megabytes>
        -->
        <timer_intervals>
            <!--
            Optional: intervals of the builder's timer thread, in milliseconds.
            Defaults: start 3000, periodic 60000, housekeeping 300000
            <start_interval_milliseconds>3001</start_interval_milliseconds>
            <periodic_interval_milliseconds>60001</periodic_interval_milliseconds>
            <housekeeping_interval_milliseconds>300001</housekeeping_interval_milliseconds>
            -->
        </timer_intervals>
        <!--
        Optional: which build environments (Visual Studio platform and Windows SDK versions) to load
        when the agent starts: [all|latest|none]. Default: "latest"
        An environment that a build needs and that is not loaded is loaded on demand.
        <build_environments pre_load_on_startup="latest"/>
        -->
    </builder>
    <!--
    Optional: overrides the default number of build slots, which is the machine's number of
    logical processors (hyper-threading counted).
    <number_of_build_slots></number_of_build_slots>
    -->
    <build_job_submission_thread_pool>
        <!--
        Optional: capacity of the agent's build thread pool.
        Defaults: min_capacity 2 x and max_capacity 4 x the number of logical processors.
        <min_capacity>4</min_capacity>
        <max_capacity>5</max_capacity>
        -->
    </build_job_submission_thread_pool>
    <troubleshooting>
        <!--
        Advanced option: pause after each build job submission, in milliseconds.
        Default: -1 (no pause)
        <sleep_after_each_build_job_submission_millisecs>20</sleep_after_each_build_job_submission_millisecs>

        Advanced option: pause between two checks on a running compiler, in milliseconds.
        Default: 50
        <sleep_when_waiting_on_build_job_process_millisecs>50</sleep_when_waiting_on_build_job_process_millisecs>
        -->
    </troubleshooting>
</config>
)";
} // namespace

// The pieces are concatenated once, on the first call, and every later call returns a reference to
// that same string. The secret constant is inserted unescaped, so it must contain no character
// that XML reserves, such as an ampersand or an angle bracket.
const std::string& defaultCommonConfigText()
{
    // Initialisation of a function-local static is thread-safe in C++11 and later, so concurrent
    // first calls still build the text only once.
    static const std::string text =
        std::string(commonTextBeforeSecret) + DEFAULT_CLUSTER_SECRET_KEY + commonTextAfterSecret;
    return text;
}

// Returns the agent text converted to a std::string once, so callers can hold the reference for
// the program's lifetime.
const std::string& defaultAgentConfigText()
{
    // Copying into a static string gives this function the same return type and lifetime as the
    // other defaults, even though the text has no spliced part.
    static const std::string text = agentText;
    return text;
}

// Returns the text of the compiler hook's file, built once on the first call.
const std::string& defaultHookConfigText()
{
    // Unlike the common and agent texts, this one is written inline with two-space indentation and
    // a lowercase encoding name. Its only active key is logging.level, set to information. The
    // agent address, port and progress time-out, both thread pools and the troubleshooting pause
    // appear only as commented examples or empty elements. Those empty elements are the ones that,
    // per the comments, make the counts be computed from the cores or the agent's slots.
    static const std::string text = R"(<?xml version="1.0" encoding="utf-8"?>
<!--
  Settings of quarn-cl, the compiler hook that MSBuild starts in place of cl.exe.
  Settings of quarn-common.xml take precedence over the same settings here: a key set here is used
  only when quarn-common.xml does not set it.
-->
<config>
  <logging>
    <!-- One of: none, fatal, critical, error, warning, notice, information, debug, trace.
         Used when quarn-common.xml sets no level; the environment variable QUARN_LOG_LEVEL
         overrides both. -->
    <level>information</level>
  </logging>
  <agent>
    <!-- Address of the Quarn agent of this machine. When empty, QUARN_AGENT_ADDRESS is used,
         else the address of the default network interface. -->
    <!-- <ip_address></ip_address> -->
    <!-- TCP port of the agent; QUARN_AGENT_PORT overrides it. -->
    <!-- <ip_port>5556</ip_port> -->
    <!-- Seconds a source waits for its result while the agent answers but gives no source of the
         build a result; then it is compiled here. -->
    <!-- <no_progress_timeout_seconds>180</no_progress_timeout_seconds> -->
  </agent>
  <!-- Socket options for this program, used where quarn-common.xml does not set them. -->
  <network_socket_options>
  </network_socket_options>
  <!-- Number of threads that build jobs; computed from the logical cores when empty. -->
  <build_job_submission_thread_pool>
    <!-- <min_capacity></min_capacity> -->
    <!-- <max_capacity></max_capacity> -->
  </build_job_submission_thread_pool>
  <!-- Number of threads that pre-process sources; computed from the agent's slots when empty. -->
  <pre_processing_thread_pool>
    <!-- <min_capacity></min_capacity> -->
    <!-- <max_capacity></max_capacity> -->
  </pre_processing_thread_pool>
  <troubleshooting>
    <!-- Milliseconds to wait after starting each compile; -1 waits not at all. -->
    <!-- <sleep_after_each_build_job_submission_millisecs>20</sleep_after_each_build_job_submission_millisecs> -->
  </troubleshooting>
</config>
)";
    // The same static string is returned on every call; callers must not expect a fresh copy to
    // edit.
    return text;
}

// Returns the text of the scheduler's file, built once on the first call.
const std::string& defaultSchedulerConfigText()
{
    // Sets no key. The logging, socket and cache sections are empty placeholders for per-program
    // overrides. The bind address, port, thread, queue, idle-time, queue-priming and agent
    // time-out keys appear only inside comments. The scheduler therefore runs on its built-in
    // defaults and on the common file until one of these keys is uncommented.
    static const std::string text = R"(<?xml version="1.0" encoding="utf-8"?>
<!--
  Settings of quarn-scheduler, the service that registers the agents of the cluster
  and decides which agent builds each job.
  Settings of quarn-common.xml take precedence over the same settings here.
-->
<config>
  <logging>
    <!-- Overrides of the logging settings of quarn-common.xml for this program may be added here. -->
  </logging>
  <network_socket_options>
    <!-- Overrides of the socket options of quarn-common.xml for this program may be added here. -->
  </network_socket_options>
  <cache>
    <!-- Overrides of the cache settings of quarn-common.xml for this program may be added here. -->
  </cache>
  <network_server>
    <!-- Address to listen on. When absent, QUARN_SCHEDULER_ADDRESS is used, else the address of
         the default network interface, else 127.0.0.1. -->
    <!-- <bind_address></bind_address> -->
    <!-- TCP port to listen on; QUARN_SCHEDULER_PORT overrides it. -->
    <!-- <bind_port>5555</bind_port> -->
    <!-- Threads serving connections; every agent holds two and every monitor one. -->
    <!-- <max_threads>100</max_threads> -->
    <!-- Accepted connections waiting for a thread. -->
    <!-- <max_queued>100</max_queued> -->
    <!-- Seconds an idle server thread is kept. -->
    <!-- <thread_idle_time_seconds>60</thread_idle_time_seconds> -->
  </network_server>
  <scheduling_algorithm>
    <!-- A job goes to an agent only for a slot that is free; an agent whose queue holds this
         many jobs that wait gets no more until it has worked them off (0: no bound beyond
         the free slots). -->
    <!-- <priming_the_build_queue_max_jobs>10</priming_the_build_queue_max_jobs> -->
  </scheduling_algorithm>
  <!-- Seconds after which an agent that sent no status is de-registered. -->
  <!-- <agent_online_timeout_seconds>30</agent_online_timeout_seconds> -->
</config>
)";
    // The reference stays valid for the whole program, like those of the other default texts.
    return text;
}

// Returns the text of the monitor's file, built once on the first call.
const std::string& defaultMonitorConfigText()
{
    // Sets no key. Only the scheduler's address and port are documented, inside a comment, and the
    // logging and socket sections are empty override placeholders.
    static const std::string text = R"(<?xml version="1.0" encoding="UTF-8"?>
<config>
    <logging>
        <!--
        The logging section is in quarn-common.xml.
        Overrides for this program may be added here.
        -->
    </logging>
    <network_socket_options>
        <!--
        The common socket options may be overridden here for this program.
        -->
    </network_socket_options>
    <scheduler>
        <!--
        Optional: the scheduler's address. Default: the IP address of
        the default interface.
        <ip_address></ip_address>

        Optional: the scheduler's port. Default: 5555
        <ip_port>5555</ip_port>
        -->
    </scheduler>
</config>
)";
    // As with the others, the text ends with a newline after the closing root tag.
    return text;
}
} // namespace Quarn::Utils

#include "utils/DefaultConfigTexts.h"

namespace Quarn::Utils
{
namespace
{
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

const char* const commonTextAfterSecret = R"(</cluster_secret_key>
    <network_socket_options>
        <!--
        Optional: receive buffer size in bytes; -1 uses the operating system's default. Default: -1
        <socket_receive_buffer_size_bytes>-1</socket_receive_buffer_size_bytes>

        Optional: send buffer size in bytes; -1 uses the operating system's default. Default: -1
        <socket_send_buffer_size_bytes>-1</socket_send_buffer_size_bytes>

        Optional: receive time-out in seconds; -1 uses the operating system's default, which is 0,
        never time out. Default: -1
        <socket_receive_timeout_secs>-1</socket_receive_timeout_secs>

        Optional: send time-out in seconds; -1 uses the operating system's default, which is 0,
        never time out. Default: -1
        <socket_send_timeout_secs>-1</socket_send_timeout_secs>
        -->
    </network_socket_options>
</config>
)";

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
        its CPU time in seconds (default: 600) and its address space in megabytes (default: 4096).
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

const std::string& defaultCommonConfigText()
{
    static const std::string text =
        std::string(commonTextBeforeSecret) + DEFAULT_CLUSTER_SECRET_KEY + commonTextAfterSecret;
    return text;
}

const std::string& defaultAgentConfigText()
{
    static const std::string text = agentText;
    return text;
}
} // namespace Quarn::Utils

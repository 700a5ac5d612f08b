/*
 * Supplies the default text of the scheduler's XML settings file, built once on the first call and
 * handed out by reference for the rest of the program.
 */
#include "scheduler/SchedulerDefaultConfig.h"

namespace Quarn::Scheduler
{
// Returns a reference, not a copy, so every caller sees the one string for the whole life of the
// program.
const std::string& defaultSchedulerConfigText()
{
    // A function-local static is built once, and C++11 makes concurrent first calls wait for that
    // single initialisation. Every setting in the text sits inside an XML comment, so writing it
    // out sets nothing beyond empty sections.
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
    // Static storage keeps the reference valid after the function returns.
    return text;
}
} // namespace Quarn::Scheduler

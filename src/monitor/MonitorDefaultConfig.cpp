/*
 * Provides the default text of quarn-monitor.xml as a function-local static. It is built once on
 * the first call and returned by reference, so the reference stays valid for the rest of the
 * program.
 */
#include "monitor/MonitorDefaultConfig.h"

namespace Quarn::Monitor
{
const std::string& defaultMonitorConfigText()
{
    // A raw string literal, so the XML, its comments, its indentation and the final newline are
    // kept byte for byte.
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
    return text;
}
} // namespace Quarn::Monitor

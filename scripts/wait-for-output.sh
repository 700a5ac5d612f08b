# shellcheck shell=bash disable=SC2034
# Waiting for what a service writes to its console log; sourced by
# scripts/demo-cluster.sh and bench/bench-common.sh, never run. Each function
# sets `awaited` to the text it waits for, so that a caller can say which one
# never came, and returns 0 once the log holds it, 1 when the process ended
# without writing it, 2 after a minute without it. Either caller says so in its
# own words.
#
#   wait_for_output <pid> <file> <text> [<times>]: until the file holds the
#       text at least <times> times (default 1).
#   wait_for_registration <pid> <file>: until the agent's console log shows it
#       registered both its connections with the scheduler (the hook uses the
#       cluster from then on).
#   output_count <file> <text>: how often the file holds the text (0 while it
#       does not exist).

output_count() {
    local found
    found=$(grep -cF -- "$2" "$1" 2>/dev/null) || true
    echo "${found:-0}"
}

wait_for_output() {
    awaited="$3"
    local times="${4:-1}" deadline=$((SECONDS + 60))
    while [ "$SECONDS" -lt "$deadline" ]; do
        [ "$(output_count "$2" "$3")" -ge "$times" ] && return 0
        if ! kill -0 "$1" 2>/dev/null; then
            # It may have written the text just before it ended.
            [ "$(output_count "$2" "$3")" -ge "$times" ] && return 0
            return 1
        fi
        sleep 0.1
    done
    return 2
}

wait_for_registration() {
    wait_for_output "$1" "$2" "Agent registered [for SchedulerClientStatus] with Scheduler OK" &&
        wait_for_output "$1" "$2" "Agent registered [for SchedulerClientScheduledJobs] with Scheduler OK"
}

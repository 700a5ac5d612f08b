#!/usr/bin/env bash
# The hook building through its agent against ccache and against the hook alone.
#
#   bench/hook-agent-bench.sh [<build directory>] [<sources>] [<runs>]
#
# Installs the build tree below a temporary root, generates <sources> (default
# 50) C++ sources of about a second's compile each and starts the installed
# agent (no scheduler: it builds its hook's jobs itself, with its cache). Then,
# <runs> times each (default 3), alternating which goes first:
#   warm: a rebuild through hook and agent (every object from the agent's cache)
#         against ccache in preprocessor mode (CCACHE_COMPILERTYPE=clang-cl) over
#         the toolset's cl.exe with the same options and parallelism, both caches
#         filled by one build beforehand;
#   cold: a first build through hook and agent against the hook without an agent
#         (a define of the run's own makes every compile a cache miss).
# Prints the medians and the ratios (target: warm at most 1.0, cold at most 1.10).
# Not run by CI.
set -euo pipefail
cd "$(dirname "$0")/.."
build="$(cd "${1:-build}" && pwd)"
count="${2:-50}"
runs="${3:-3}"
# The hook's pre-processing pool with its agent: 3 x the agent's slots (the cores).
parallel=$((3 * $(nproc)))

work="$(mktemp -d -t quarn-hook-agent-bench.XXXXXX)"
root="$work/root"
agent=""
trap '[ -n "$agent" ] && kill "$agent" 2>/dev/null; wait; rm -rf "$work"' EXIT
DESTDIR="$root" cmake --install "$build" >"$work/install.log" 2>&1
hook="$root/opt/Quarn/bin/quarn-cl_x64"
standin="$build/src/hooks/quarn-cl/msbuild-standin/quarn-msbuild-standin"
cl="$root/opt/Microsoft Visual Studio/2022/BuildTools/VC/Tools/MSVC/14.38.33130/bin/Hostx64/x64/cl.exe"
project="$work/project"
mkdir -p "$project/obj"

sources=()
for i in $(seq 1 "$count"); do
    cat >"$project/s$i.cpp" <<SOURCE
#include <algorithm>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>
template <int N> struct Work
{
    static int run(std::map<std::string, std::vector<int>>& m)
    {
        m[std::to_string(N)].push_back(N);
        return Work<N - 1>::run(m) + N;
    }
};
template <> struct Work<0>
{
    static int run(std::map<std::string, std::vector<int>>&) { return 0; }
};
int entry$i()
{
    std::regex r("(a+)(b*)c?[0-9]{2,}");
    std::map<std::string, std::vector<int>> m;
    std::ostringstream s;
    s << Work<150>::run(m);
    std::vector<std::string> v{s.str()};
    std::sort(v.begin(), v.end());
    return std::regex_search(v.front(), r) ? $i : 0;
}
SOURCE
    sources+=("s$i.cpp")
done
options=(/c /nologo /EHsc /W3 /Foobj/)

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
export QUARN_PLATFORM_ROOT="$root" QUARN_AGENT_ADDRESS=127.0.0.1 QUARN_LOG_LEVEL=warning
QUARN_AGENT_PORT=$port "$root/opt/Quarn/bin/quarn-agent" >"$work/agent.log" 2>&1 &
agent=$!
for _ in $(seq 600); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
    sleep 0.1
done
no_agent_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

now() { date +%s.%N; }
since() { awk -v a="$(now)" -v b="$1" 'BEGIN { printf "%.3f", a - b }'; }
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }


check_objects() {
    [ "$(ls "$project"/obj/*.obj 2>/dev/null | wc -l)" -eq "$count" ] || { echo "$1 left objects missing" >&2; exit 1; }
}
# hook <port> <extra option>...: one build of every source through the hook.
hook() {
    local target_port="$1"
    shift
    rm -f "$project"/obj/*.obj
    local start
    start=$(now)
    QUARN_LOG_LEVEL=information QUARN_AGENT_PORT="$target_port" "$standin" --hook "$hook" --project "$project" --rsp "$work/bench.rsp" -- \
        "${options[@]}" "$@" "${sources[@]}" >"$work/hook.out" 2>"$work/hook.err"
    since "$start"
    check_objects "a hook run"
    # The run's summary totals, for the record.
    grep -h 'Totals : compiles' "$root"/var/opt/Quarn/logs/quarn-cl.*.log >>"$work/totals.$target_port.$#" || true
    rm -f "$root"/var/opt/Quarn/logs/quarn-cl.*
}
ccache_build() {
    rm -f "$project"/obj/*.obj
    local start
    start=$(now)
    (cd "$project" && printf '%s\n' "${sources[@]}" |
        CCACHE_DIR="$work/ccache" CCACHE_COMPILERTYPE=clang-cl CCACHE_NODIRECT=1 CCACHE_BASEDIR="$project" \
            xargs -P "$parallel" -I{} ccache "$cl" "${options[@]}" {} >"$work/ccache.out" 2>&1)
    since "$start"
    check_objects "a ccache run"
}

hook "$port" >/dev/null
ccache_build >/dev/null
warm_hook=()
warm_ccache=()
cold_agent=()
cold_local=()
for run in $(seq 1 "$runs"); do
    if [ $((run % 2)) -eq 1 ]; then
        warm_hook+=("$(hook "$port")")
        warm_ccache+=("$(ccache_build)")
        cold_agent+=("$(hook "$port" "/DBENCH_RUN=a$run")")
        cold_local+=("$(hook "$no_agent_port" "/DBENCH_RUN=l$run")")
    else
        warm_ccache+=("$(ccache_build)")
        warm_hook+=("$(hook "$port")")
        cold_local+=("$(hook "$no_agent_port" "/DBENCH_RUN=l$run")")
        cold_agent+=("$(hook "$port" "/DBENCH_RUN=a$run")")
    fi
    echo "run $run: warm hook+agent ${warm_hook[-1]} s, warm ccache ${warm_ccache[-1]} s," \
        "cold hook+agent ${cold_agent[-1]} s, cold hook alone ${cold_local[-1]} s"
done
echo "summaries of the warm runs through the agent:"
sed -E 's/^QUARN : [0-9]+ [0-9:.]+ [A-Z] \[[0-9]+\] //' "$work/totals.$port.0" | sort | uniq -c

m() { printf '%s\n' "$@" | median; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
wh=$(m "${warm_hook[@]}")
wc_=$(m "${warm_ccache[@]}")
ca=$(m "${cold_agent[@]}")
cl_=$(m "${cold_local[@]}")
echo "sources $count, parallelism $parallel, runs $runs"
echo "warm: median hook+agent $wh s, median ccache $wc_ s, ratio $(ratio "$wh" "$wc_") (target <= 1.0)"
echo "cold: median hook+agent $ca s, median hook alone $cl_ s, ratio $(ratio "$ca" "$cl_") (target <= 1.10)"

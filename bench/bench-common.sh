# shellcheck shell=bash
# The set-up the bench/*.sh scripts share; sourced, never run.
#
#   bench_setup <name> <build directory>
#       installs the build tree below $work/root (a new temporary directory
#       that goes at exit, after every process in bench_pids is stopped) and
#       sets: build, work, root, hook, standin, cl, project (with obj/).
#   bench_install <root>: another installation of the build tree; a copy of
#       $QUARN_BENCH_INSTALLED when that names an installation of the same
#       build tree made beforehand (bench/quick-figures.sh installs once for
#       all its benches), else one by cmake --install.
#   direct_command: sets `direct`, the command a user of clang-cl writes for the
#       toolset's cl.exe with the workload's `options`: the clang-cl that the
#       stand-in runs, its target option and the options as the stand-in hands
#       them over (reported by a compiler of the bench's own first on the
#       stand-in's PATH); a source name is appended to run it. ccache and the
#       direct compiles run it, as their users would, never the stand-in.
#   write_sources <count> [<weight>...]: writes s1.cpp ... s<count>.cpp into the
#       project and lists them in `sources`, in that order. Every source takes
#       about a second to compile; source i with a weight w above 1 (the i-th
#       weight given, 1 when none) does w - 1 more parts of about that much.
#   write_workload <workload> <count> [<weight>...]: the sources of one
#       workload in `sources` and its compiler options in `options`:
#         generated  write_sources: light headers, about a second each;
#         heavy      generated sources that include large header-only libraries
#                    (nlohmann/json, Boost; installed with apt-get when absent),
#                    each pre-processing to megabytes, with bodies of the
#                    weights' uneven lengths;
#         unittest   unit tests on the doctest single header (Debian's
#                    doctest-dev, installed with apt-get when absent; the bench
#                    ends saying so when it cannot be): a main source defining
#                    the framework's main and test sources over ordinary code,
#                    several including the STL heavily (write_unittest_sources);
#         quarn      <count> of Quarn's own C++ sources (library and services),
#                    compiled with the options of Quarn's own build.
#       QUARN_BENCH_OPTIONS="<option>..." adds options to every workload's
#       (for example "/O2" for the optimised set, or "/O2 /Zi"), for every
#       build the bench runs: every bench that takes a <workload> honours it.
#   stop_bench_pids: stops the processes started so far (listed in bench_pids).
#   check_objects <what>: fails unless the project's obj/ holds <count> objects.
#   build_failed <what> <file>...: says that the build failed, with the end of
#       each file (its output and logs), and ends the bench.
#   free_port, wait_for_port <port>, now, since <start>, median (numbers on
#   standard input), ratio <a> <b>, load (the one-minute load average).
#   log_level <level>: <level>, or debug when QUARN_BENCH_LOGS names a folder
#       to keep every build's logs in (for bench/timeline.py).
#   keep_log <file> <name> [<first line>]: copies the file (from that line on)
#       to $QUARN_BENCH_LOGS/<name> when it is set.
#   children_cpu <pid>: the processor seconds (user and system) of the children
#       that process has waited for, from /proc/<pid>/stat.
#   own_cpu <pid>: the clock ticks of processor time (user and system) that a
#       running process has taken so far itself (its threads', not its
#       children's), from /proc/<pid>/stat.
#   timed_hook_setup: builds bench/process-cpu.cpp into $work and sets
#       `timed_hook`, a command that the stand-in runs in the hook's place: it
#       runs the hook and, when the hook ends, appends to $work/hook-cpu the
#       clock ticks of the hook's own processor time and of its children's (the
#       pre-processings' compilers: the toolset's cl.exe and the clang-cl it
#       runs), exactly, from the ended hook's /proc stat.
#   cpu_figures <pre-processing ticks> <hook ticks> <agent ticks>: the figures
#       per source (over `count`) of a warm rebuild's processor time, "<pre>
#       <hook> <agent> <hook %> <agent %> <ratio>": milliseconds of the
#       pre-processings, of the hook's own and of the agent's, the hook's and
#       the agent's as a per cent of the pre-processings', and (hook + agent) /
#       pre-processings.
#   input_bytes <log>...: the count and the mean size in bytes of the
#       pre-processed inputs the agents' debug logs show they received
#       ("<count> <mean>"; "0 0" without debug logs).
#   new_secret: a random cluster secret.
#   write_agent_config <tree> <scheduler address> <scheduler port> <slots>:
#       the installed tree's quarn-agent.xml.
#   wait_for_text <pid> <file> <text> <times>: until the file holds the text
#       that often; ends the bench (showing the file) when the process ends
#       first, or after a minute (the waits of scripts/wait-for-output.sh,
#       which scripts/demo-cluster.sh shares).
#   wait_for_registered_agent <pid> <file>: until the agent's console log shows
#       it registered both its scheduler connections; ends the bench likewise.
#   ccache_build <jobs>: a build of every source by ccache in its pre-processor
#       mode (CCACHE_COMPILERTYPE=clang-cl) over the command of direct_command,
#       <jobs> at a time at the agents' compile priority (nice 10), with its
#       cache in $work/ccache, into an emptied obj/; prints the seconds taken
#       and ends the bench when an object is missing.
#   direct_build <cores> <jobs> <source>...: the compiles run directly (the
#       command of direct_command, at the agents' compile priority, nice 10),
#       <jobs> at a time on <cores> (a taskset list), in the order given, into
#       an emptied obj/; writes the seconds taken to $work/time and ends the
#       bench when a compile fails or an object is missing.
#   compiles <name> <agent>: the compiles agent <agent> ran in the build <name>
#       (from $work/<name>.agent<agent>.out).

source "$(dirname "${BASH_SOURCE[0]}")/unittest-workload.sh"
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/wait-for-output.sh"

bench_pids=()
# Stops the processes in bench_pids and empties the list.
stop_bench_pids() {
    local pid
    for pid in "${bench_pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${bench_pids[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    bench_pids=()
}
bench_cleanup() {
    stop_bench_pids
    [ -z "${work:-}" ] || rm -rf "$work"
}

bench_install() {
    mkdir -p "$1"
    if [ -n "${QUARN_BENCH_INSTALLED:-}" ]; then
        cp -a "$QUARN_BENCH_INSTALLED/." "$1"
    else
        DESTDIR="$1" cmake --install "$build" >>"$work/install.log" 2>&1
    fi
}

bench_setup() {
    cd "$(dirname "${BASH_SOURCE[0]}")/.."
    build="$(cd "$2" && pwd)"
    bench_name="$1"
    work="$(mktemp -d -t "quarn-$1.XXXXXX")"
    trap bench_cleanup EXIT
    trap 'exit 143' INT TERM
    root="$work/root"
    bench_install "$root"
    hook="$root/opt/Quarn/bin/quarn-cl_x64"
    standin="$build/src/hooks/quarn-cl/msbuild-standin/quarn-msbuild-standin"
    cl="$root/opt/Microsoft Visual Studio/2022/BuildTools/VC/Tools/MSVC/14.38.33130/bin/Hostx64/x64/cl.exe"
    project="$work/project"
    mkdir -p "$project/obj"
}

write_sources() {
    count="$1"
    shift
    local weights=("$@") i k weight
    sources=()
    for i in $(seq 1 "$count"); do
        weight="${weights[$((i - 1))]:-1}"
        cat >"$project/s$i.cpp" <<SOURCE
#include <algorithm>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>
template <int N, int K = 0> struct Work
{
    static int run(std::map<std::string, std::vector<int>>& m)
    {
        m[std::to_string(N + K)].push_back(N);
        return Work<N - 1, K>::run(m) + N;
    }
};
template <int K> struct Work<0, K>
{
    static int run(std::map<std::string, std::vector<int>>&) { return 0; }
};
int entry$i()
{
    std::regex r("(a+)(b*)c?[0-9]{2,}");
    std::map<std::string, std::vector<int>> m;
    std::ostringstream s;
    s << Work<150>::run(m);
$(for k in $(seq 1 $((8 * (weight - 1)))); do echo "    s << Work<150, $k>::run(m);"; done)
    std::vector<std::string> v{s.str()};
    std::sort(v.begin(), v.end());
    return std::regex_search(v.front(), r) ? $i : 0;
}
SOURCE
        sources+=("s$i.cpp")
    done
}

# write_heavy_sources <count> [<weight>...]: as write_sources, but every source
# also includes heavy header-only libraries and uses them, as real C++ does.
write_heavy_sources() {
    local packages=() package
    for package in nlohmann-json3-dev libboost-dev; do
        dpkg -s "$package" >/dev/null 2>&1 || packages+=("$package")
    done
    if [ ${#packages[@]} -gt 0 ]; then
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${packages[@]}" >/dev/null
    fi
    write_sources "$@"
    local i
    for i in $(seq 1 "$count"); do
        {
            printf '%s\n' '#include <boost/algorithm/string.hpp>' '#include <boost/format.hpp>' \
                '#include <nlohmann/json.hpp>'
            cat "$project/s$i.cpp"
            cat <<SOURCE
std::string describe$i(const std::string& text)
{
    nlohmann::json value = nlohmann::json::parse("{\\"name\\": \\"" + text + "\\", \\"items\\": [1, 2, $i]}");
    std::string name = value["name"].get<std::string>();
    boost::algorithm::to_upper(name);
    value["name"] = (boost::format("%1%-%2%") % name % entry$i()).str();
    return value.dump(2);
}
SOURCE
        } >"$project/s$i.tmp"
        mv "$project/s$i.tmp" "$project/s$i.cpp"
    done
}

# write_quarn_sources <count>: the first <count> of Quarn's own library and
# service sources (base names unique, so each has an object of its own).
write_quarn_sources() {
    local repo generated
    repo="$(pwd)"
    generated="$build/src/generated"
    count="$1"
    local taken path
    mapfile -t taken < <(find "$repo/src/utils" "$repo/src/agent" "$repo/src/scheduler" -name '*.cpp' \
        ! -name main.cpp ! -name 'QuarnApplication.cpp' ! -name 'NetworkServer*.cpp' | sort |
        awk -F/ '!seen[$NF]++' | head -n "$count")
    [ "${#taken[@]}" -eq "$count" ] || { echo "only ${#taken[@]} of Quarn's sources to take" >&2; exit 1; }
    # Copied into the project, so every compiler names them as a project's own
    # sources (relative names); their includes are found through /I.
    sources=()
    for path in "${taken[@]}"; do
        cp "$path" "$project/"
        sources+=("$(basename "$path")")
    done
    options+=(/std:c++17 "/I$repo/src" "/I$generated" /DPOCO_ENABLE_CPP11 /DPOCO_ENABLE_CPP14
        /DPOCO_HAVE_FD_EPOLL /DPOCO_OS_FAMILY_UNIX /DPOCO_UNBUNDLED /D_REENTRANT /D_THREAD_SAFE)
}

write_workload() {
    local workload="$1"
    shift
    options=(/c /nologo /EHsc /W3 /Foobj/)
    case "$workload" in
    generated) write_sources "$@" ;;
    heavy)
        write_heavy_sources "$@"
        options+=(/std:c++17)
        ;;
    unittest)
        write_unittest_sources "$@"
        options+=(/std:c++17)
        ;;
    quarn) write_quarn_sources "$1" ;;
    *)
        echo "unknown workload '$workload' (generated, heavy, unittest or quarn)" >&2
        exit 1
        ;;
    esac
    local added
    read -r -a added <<<"${QUARN_BENCH_OPTIONS:-}"
    options+=("${added[@]+"${added[@]}"}")
}

direct_command() {
    local reporter="$work/reporting-compiler" compiler
    mkdir -p "$reporter"
    printf '#!/bin/sh\nfor a in "$@"; do printf "%%s\\n" "$a"; done\n' >"$reporter/clang-cl"
    chmod +x "$reporter/clang-cl"
    compiler="$(command -v clang-cl || ls -d /usr/lib/llvm-*/bin/clang-cl /usr/bin/clang-cl-* 2>/dev/null |
        sort -V -r | head -n 1)"
    [ -n "$compiler" ] || { echo "clang-cl is not installed" >&2; exit 1; }
    direct=("$compiler")
    mapfile -t -O 1 direct < <(PATH="$reporter:$PATH" "$cl" "${options[@]}" | tr -d '\r')
}

direct_build() {
    local cores="$1" jobs="$2"
    shift 2
    rm -f "$project"/obj/*.obj
    local start
    start=$(now)
    (cd "$project" && printf '%s\n' "$@" |
        taskset -c "$cores" xargs -P "$jobs" -I{} nice -n 10 "${direct[@]}" {} >"$work/direct.out" 2>&1) ||
        build_failed "a direct build on cores $cores" "$work/direct.out"
    since "$start" >"$work/time"
    check_objects "a direct build on cores $cores"
}

build_failed() {
    echo "$1 failed:" >&2
    shift
    tail -n 40 "$@" >&2 || true
    exit 1
}
ccache_build() {
    rm -f "$project"/obj/*.obj
    local start
    start=$(now)
    (cd "$project" && printf '%s\n' "${sources[@]}" |
        CCACHE_DIR="$work/ccache" CCACHE_COMPILERTYPE=clang-cl CCACHE_NODIRECT=1 CCACHE_BASEDIR="$project" \
            nice -n 10 xargs -P "$1" -I{} ccache "${direct[@]}" {} >"$work/ccache.out" 2>&1)
    since "$start"
    check_objects "a ccache run"
}
check_objects() {
    [ "$(ls "$project"/obj/*.obj 2>/dev/null | wc -l)" -eq "$count" ] || { echo "$1 left objects missing" >&2; exit 1; }
}

free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
wait_for_port() {
    for _ in $(seq 600); do
        (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
        sleep 0.1
    done
    echo "nothing listens on port $1" >&2
    exit 1
}
now() { date +%s.%N; }
since() { awk -v a="$(now)" -v b="$1" 'BEGIN { printf "%.3f", a - b }'; }
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
load() { cut -d' ' -f1 /proc/loadavg; }
log_level() { if [ -n "${QUARN_BENCH_LOGS:-}" ]; then echo debug; else echo "$1"; fi; }
children_cpu() {
    sed -E 's/^.*\) //' "/proc/$1/stat" | awk -v tick="$(getconf CLK_TCK)" '{ printf "%.2f\n", ($14 + $15) / tick }'
}
own_cpu() {
    sed -E 's/^.*\) //' "/proc/$1/stat" | awk '{ print $12 + $13 }'
}
timed_hook_setup() {
    ${CXX:-c++} -std=c++17 -O1 -o "$work/process-cpu" bench/process-cpu.cpp 2>"$work/process-cpu.err" ||
        build_failed "building bench/process-cpu.cpp" "$work/process-cpu.err"
    timed_hook="$work/timed-hook"
    printf '#!/bin/sh\nexec "%s" "%s" "%s" "$@"\n' "$work/process-cpu" "$work/hook-cpu" "$hook" >"$timed_hook"
    chmod +x "$timed_hook"
}
cpu_figures() {
    awk -v pre="$1" -v own="$2" -v agent="$3" -v n="$count" -v tick="$(getconf CLK_TCK)" 'BEGIN {
        ms = 1000 / tick / n
        printf "%.1f %.1f %.1f %.1f %.1f %.3f\n", pre * ms, own * ms, agent * ms,
            pre ? 100 * own / pre : 0, pre ? 100 * agent / pre : 0, pre ? (own + agent) / pre : 0
    }'
}
input_bytes() {
    cat "$@" 2>/dev/null | grep -oE "Build Job receiving input file '[^']*' of [0-9]+ bytes" |
        awk '{ n++; sum += $(NF - 1) } END { printf "%d %.0f", n, n ? sum / n : 0 }'
}
keep_log() {
    [ -n "${QUARN_BENCH_LOGS:-}" ] || return 0
    mkdir -p "$QUARN_BENCH_LOGS"
    tail -n +"${3:-1}" "$1" >"$QUARN_BENCH_LOGS/$2"
}
new_secret() { head -c 18 /dev/urandom | base64 | tr -d '+/='; }
write_agent_config() {
    echo "<config><scheduler><ip_address>$2</ip_address><ip_port>$3</ip_port></scheduler>" \
        "<number_of_build_slots>$4</number_of_build_slots></config>" >"$1/opt/Quarn/bin/quarn-agent.xml"
}
# waited <status> <file>: ends the bench unless the wait that returned <status>
# (scripts/wait-for-output.sh) saw what it waited for.
waited() {
    case "$1" in
    0) ;;
    1)
        cat "$2" >&2
        exit 1
        ;;
    *)
        echo "$bench_name: no '$awaited' in $2" >&2
        exit 1
        ;;
    esac
}
wait_for_text() {
    local status=0
    wait_for_output "$@" || status=$?
    waited "$status" "$2"
}
wait_for_registered_agent() {
    local status=0
    wait_for_registration "$1" "$2" || status=$?
    waited "$status" "$2"
}
compiles() {
    output_count "$work/$1.agent$2.out" "cl.exe returned with"
}

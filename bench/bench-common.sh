# shellcheck shell=bash
# The set-up the bench/*.sh scripts share; sourced, never run.
#
#   bench_setup <name> <build directory>
#       installs the build tree below $work/root (a new temporary directory
#       that goes at exit, after every process in bench_pids is stopped) and
#       sets: build, work, root, hook, standin, cl, project (with obj/).
#   bench_install <root>: another installation of the build tree.
#   write_sources <count> [<weight>...]: writes s1.cpp ... s<count>.cpp into the
#       project and lists them in `sources`, in that order. Every source takes
#       about a second to compile; source i with a weight w above 1 (the i-th
#       weight given, 1 when none) does w - 1 more pieces of about that much.
#   stop_bench_pids: stops the processes started so far (listed in bench_pids).
#   check_objects <what>: fails unless the project's obj/ holds <count> objects.
#   free_port, wait_for_port <port>, now, since <start>, median (numbers on
#   standard input), ratio <a> <b>, load (the one-minute load average).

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
    DESTDIR="$1" cmake --install "$build" >>"$work/install.log" 2>&1
}

bench_setup() {
    cd "$(dirname "${BASH_SOURCE[0]}")/.."
    build="$(cd "$2" && pwd)"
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

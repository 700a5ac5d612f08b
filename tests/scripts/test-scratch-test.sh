#!/usr/bin/env bash
# The test command's scratch folders (scripts/test-scratch.sh): two runs side by
# side keep their own, a process a run started keeps the run's folder after the
# run's shell is gone, and a run after a killed one removes the killed run's
# folder and nothing else.
set -euo pipefail
repo="$(cd "$(dirname "$0")/../.." && pwd)"
base="$(mktemp -d -t quarn-scratch-test.XXXXXX)"
export QUARN_TEST_SCRATCH_BASE="$base"
runs=()
cleanup() {
  for pid in "${runs[@]}"; do kill -KILL -- "-$pid" 2>/dev/null || true; done
  rm -rf "$base"
}
trap cleanup EXIT
failed=0
fail() {
  echo "FAILED: $*"
  failed=1
}

# Starts a run in a process group of its own: it takes its folder, writes
# "<its shell's id> <folder>" to <base>/<name>, and lives on (a child holding
# what it inherited) until killed. Sets `run` (the shell, which leads the
# group) and `folder`.
start_run() {
  local name="$1"
  setsid bash -c 'source "$1/scripts/test-scratch.sh"; take_test_scratch
    echo "$$ $scratch" >"$2.tmp"; mv "$2.tmp" "$2"; sleep 600 & wait' _ "$repo" "$base/$name" &
  disown "$!"
  local deadline=$((SECONDS + 30))
  while [ ! -s "$base/$name" ]; do
    if [ "$SECONDS" -ge "$deadline" ]; then
      fail "run $name named no scratch folder"
      exit 1
    fi
    sleep 0.05
  done
  read -r run folder <"$base/$name"
  runs+=("$run")
}
# Ends a run's processes (its group) and waits until none of them holds its lock.
kill_run() {
  kill -KILL -- "-$1" 2>/dev/null || true
  local deadline=$((SECONDS + 30))
  while flock_held "$2"; do
    if [ "$SECONDS" -ge "$deadline" ]; then
      fail "the killed run still holds $2"
      return
    fi
    sleep 0.05
  done
}
flock_held() { [ -e "$1/.owner.lock" ] && ! flock -n "$1/.owner.lock" true; }

start_run first
first_run=$run first=$folder
echo data >"$first/file"
start_run second
second_run=$run second=$folder
[ "$first" != "$second" ] || fail "two runs share $first"
[ -f "$first/file" ] || fail "the second run removed the first run's folder $first"

# The first run's shell dies; the child it started holds the folder still.
kill -KILL "$first_run"
start_run third
third_run=$run third=$folder
[ -f "$first/file" ] || fail "a run removed the folder $first that a process of a live run still uses"

kill_run "$first_run" "$first"
start_run fourth
[ ! -e "$first" ] || fail "the killed run's folder $first was left"
[ -d "$second" ] || fail "the living run's folder $second was removed"
[ -d "$third" ] || fail "the living run's folder $third was removed"
for each in "${runs[@]}"; do kill -KILL -- "-$each" 2>/dev/null || true; done

if [ "$failed" -ne 0 ]; then exit 1; fi
echo "passed"

#!/usr/bin/env bash
# The fresh machine of tests/support/fresh-machine.sh hides the host's
# /etc/opt/Quarn, and what its command starts ends with it when it is killed.
# Exits 77 (skipped) where the namespaces cannot be made.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d -t quarn-fresh-test.XXXXXX)"
token="$$$RANDOM"
cleanup() {
    # The process of the second check, should it have outlived its machine.
    for pid in $(pgrep -f "^sleep 6$token" || true); do kill -9 "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAILED: $*" >&2
    exit 1
}
# Polls the condition for up to 60 s.
wait_until() {
    local deadline=$((SECONDS + 60))
    until eval "$1"; do
        [ "$SECONDS" -lt "$deadline" ] || return 1
        sleep 0.1
    done
}

# A host with /etc/opt/Quarn: planted in an overlay of /etc in a mount namespace
# of the test's own, so that the real host is left alone.
status=0
unshare --mount --propagation private bash -c '
    set -e
    mkdir -p "$1/upper/opt/Quarn" "$1/overlay-work"
    echo secret >"$1/upper/opt/Quarn/host.xml"
    mount -t overlay overlay -o "lowerdir=/etc,upperdir=$1/upper,workdir=$1/overlay-work" /etc
    test -e /etc/opt/Quarn/host.xml
    bash "$2/fresh-machine.sh" -- bash -c "test ! -e /etc/opt/Quarn"' _ "$work" "$here" >"$work/hide.log" 2>&1 ||
    status=$?
grep -q SKIPPED "$work/hide.log" && { cat "$work/hide.log"; exit 77; }
[ "$status" -eq 0 ] || { cat "$work/hide.log"; fail "the fresh machine sees the host's /etc/opt/Quarn"; }

# A process started on the fresh machine ends when the machine's run is killed.
bash "$here/fresh-machine.sh" -- bash -c "sleep 6$token & touch '$work/started'; wait" &
machine=$!
wait_until "[ -e '$work/started' ] && pgrep -f '^sleep 6$token' >/dev/null" || fail "the command did not start"
kill -9 "$machine"
wait "$machine" 2>/dev/null || true
wait_until "! pgrep -f '^sleep 6$token' >/dev/null" || fail "a process of the killed fresh machine lives on"
echo "PASSED"

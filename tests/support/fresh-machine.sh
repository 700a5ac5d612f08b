#!/usr/bin/env bash
# Runs a command as on a machine that never had Quarn: in mount, network and
# process namespaces of its own, where /etc is an overlay whose account files
# hold no account or group quarn, and /opt, /var/opt, /etc/opt and
# /etc/systemd/system are empty. The host's accounts, folders and ports stay as
# they are; everything the command installs, creates or starts there (accounts
# and processes included) goes with the namespaces, also when the run is killed.
#
#   tests/support/fresh-machine.sh [--with-account] -- <command> [<argument>...]
#
# --with-account: the machine has the group and the system user quarn (as a
# machine where Quarn was installed before).
# The command runs as root with loopback up and $QUARN_FRESH_SCRATCH naming a
# private scratch folder. Exits 77 (skipped) where the namespaces cannot be made
# or the caller is not root; otherwise with the command's exit code.
set -euo pipefail
with_account=""
if [ "${1:-}" = "--with-account" ]; then
    with_account=1
    shift
fi
[ "${1:-}" = "--" ] && shift
[ "$#" -gt 0 ] || { echo "usage: fresh-machine.sh [--with-account] -- <command>..." >&2; exit 64; }
skip() {
    echo "SKIPPED: $*"
    exit 77
}

if [ -z "${QUARN_FRESH_MACHINE:-}" ]; then
    [ "$(id -u)" -eq 0 ] || skip "a fresh machine's install needs root"
    namespaces=(--mount --net --pid --fork --kill-child --mount-proc --propagation private)
    unshare "${namespaces[@]}" true 2>/dev/null || skip "mount, network and process namespaces are refused here"
    export QUARN_FRESH_MACHINE=1
    # The command's processes end with this one: --kill-child ends the
    # namespace's first process when unshare ends, and with it every other.
    exec unshare "${namespaces[@]}" bash "$0" ${with_account:+--with-account} -- "$@"
fi

ip link set lo up
# The scratch space hides /mnt in these namespaces only: nothing is left behind.
scratch=/mnt
mount -t tmpfs -o mode=755 tmpfs "$scratch"
mkdir -p "$scratch/etc-upper" "$scratch/etc-work" "$scratch/work"
mount -t overlay overlay -o "lowerdir=/etc,upperdir=$scratch/etc-upper,workdir=$scratch/etc-work" /etc ||
    skip "no overlay file system over /etc"
for file in passwd group shadow gshadow; do
    [ -f "/etc/$file" ] && sed -i -e '/^quarn:/d' -e 's/\([:,]\)quarn\(,\|$\)/\1/; s/,$//' "/etc/$file"
done
for folder in /opt /var/opt /etc/opt /etc/systemd/system; do
    mkdir -p "$folder"
    mount -t tmpfs -o mode=755 tmpfs "$folder"
done
if [ -n "$with_account" ]; then
    groupadd --system quarn
    useradd --system --gid quarn --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin quarn
fi
export QUARN_FRESH_SCRATCH="$scratch/work"
# This shell stays the namespace's first process, which collects the orphans.
"$@"

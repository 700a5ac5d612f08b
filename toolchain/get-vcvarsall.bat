#!/bin/bash
# Runs a toolset's vcvarsall.bat and prints the resulting environment as
# NAME=value lines ending in CR LF:
#   get-vcvarsall.bat <path of vcvarsall.bat> <arch> [<sdk version>] [-vcvars_ver=<version>]
# On failure the output begins with the script's "[ERROR:vcvarsall.bat]" line and
# the exit code is not 0.
set -u
if [ $# -lt 2 ]; then
    printf '[ERROR:vcvarsall.bat] usage: get-vcvarsall.bat <vcvarsall.bat> <arch> [<sdk>] [-vcvars_ver=<version>]\r\n'
    exit 2
fi
vcvarsall="$1"
shift
if [ ! -f "$vcvarsall" ]; then
    printf "[ERROR:vcvarsall.bat] Cannot find '%s'\r\n" "$vcvarsall"
    exit 1
fi
(
    set +u
    . "$vcvarsall" "$@" || exit $?
    env
) | sed 's/\r*$/\r/'
exit "${PIPESTATUS[0]}"

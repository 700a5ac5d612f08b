#!/bin/bash
# Toolset set-up of the stand-in Visual Studio. Sourced with
#   . vcvarsall.bat <arch> [<sdk version>] [-vcvars_ver=<tools version>]
# it exports the compiler environment of the target architecture (x86 or x64,
# host forms such as amd64_x86 accepted). On a bad request it prints a line
# beginning with "[ERROR:vcvarsall.bat]" and returns 1.
#
# Paths are worked out at run time: the toolset from this script's location
# (<installation>/VC/Auxiliary/Build), the Windows Kits from the program-files
# stand-in ($QUARN_PLATFORM_ROOT/opt).

vcvarsall_fail() {
    printf '[ERROR:vcvarsall.bat] %s\n' "$1"
    return 1
}

# 14.1x is Visual Studio 15, 14.2x 16, 14.3x and 14.4x 17, 14.5x 18.
vcvarsall_vs_version() {
    case "$1" in
    14.0*) echo 14.0 ;;
    14.1*) echo 15.0 ;;
    14.2*) echo 16.0 ;;
    14.3* | 14.4*) echo 17.0 ;;
    14.5*) echo 18.0 ;;
    *) echo "" ;;
    esac
}

vcvarsall_main() {
    local build_dir vc_dir msvc_dir kits_dir target="" sdk="" wanted_tools="" tools="" argument candidate
    build_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
    vc_dir="$(cd "$build_dir/../.." && pwd)"
    msvc_dir="$vc_dir/Tools/MSVC"
    kits_dir="${QUARN_PLATFORM_ROOT:-}/opt/Windows Kits/10"

    for argument in "$@"; do
        case "$argument" in
        x86 | amd64_x86 | x64_x86) target=x86 ;;
        x64 | amd64 | x86_amd64 | x86_x64 | x64_x64) target=x64 ;;
        -vcvars_ver=*) wanted_tools="${argument#-vcvars_ver=}" ;;
        10.0.*) sdk="$argument" ;;
        *) vcvarsall_fail "Invalid argument found : $argument" || return 1 ;;
        esac
    done
    [ -n "$target" ] || { vcvarsall_fail "Error in script usage. The correct usage is: vcvarsall.bat <arch> [<sdk version>] [-vcvars_ver=<tools version>]" || return 1; }

    if [ -n "$wanted_tools" ]; then
        for candidate in "$msvc_dir"/*; do
            candidate="$(basename "$candidate")"
            case "$candidate" in
            "$wanted_tools" | "$wanted_tools".*) tools="$candidate" ;;
            esac
        done
        [ -n "$tools" ] || { vcvarsall_fail "Toolset version '$wanted_tools' not found in '$msvc_dir'" || return 1; }
    elif [ -f "$build_dir/Microsoft.VCToolsVersion.default.txt" ]; then
        tools="$(tr -d '\r\n' <"$build_dir/Microsoft.VCToolsVersion.default.txt")"
    else
        tools="$(ls "$msvc_dir" 2>/dev/null | sort -V | tail -n 1)"
    fi
    [ -n "$tools" ] && [ -d "$msvc_dir/$tools" ] || { vcvarsall_fail "No toolset found in '$msvc_dir'" || return 1; }

    if [ -n "$sdk" ]; then
        [ -d "$kits_dir/Include/$sdk/um" ] || { vcvarsall_fail "Windows SDK $sdk : '$kits_dir/Include/$sdk/um' not found" || return 1; }
    else
        for candidate in "$kits_dir"/Include/*/um; do
            [ -d "$candidate" ] && sdk="$(basename "$(dirname "$candidate")")"
        done
    fi

    local tools_dir="$msvc_dir/$tools"
    local bin_dir="$tools_dir/bin/Hostx64/$target"
    export VCToolsInstallDir="$tools_dir/"
    export VCToolsVersion="$tools"
    export VSCMD_ARG_HOST_ARCH=x64
    export VSCMD_ARG_TGT_ARCH="$target"
    export VisualStudioVersion="$(vcvarsall_vs_version "$tools")"
    export INCLUDE="$tools_dir/include"
    export LIB="$tools_dir/lib/$target"
    if [ -n "$sdk" ]; then
        export WindowsSDKVersion="$sdk\\"
        INCLUDE="$INCLUDE;$kits_dir/Include/$sdk/ucrt;$kits_dir/Include/$sdk/shared;$kits_dir/Include/$sdk/um"
        LIB="$LIB;$kits_dir/Lib/$sdk/ucrt/$target;$kits_dir/Lib/$sdk/um/$target"
    fi
    # "Path" (entries separated by ";") is what the programs search for cl.exe;
    # the POSIX PATH is what the compiler child uses.
    local inherited="${PATH:-/usr/local/bin:/usr/bin:/bin}"
    export Path="$bin_dir;${inherited//:/;}"
    export PATH="$bin_dir:$inherited"
    return 0
}

vcvarsall_main "$@"
vcvarsall_status=$?
unset -f vcvarsall_main vcvarsall_fail vcvarsall_vs_version
return $vcvarsall_status 2>/dev/null || exit $vcvarsall_status

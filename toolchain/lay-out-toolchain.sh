#!/bin/bash
# Lays out the stand-in Visual Studio installation below a program-files folder:
#
#   microsoft Visual Studio/Installer/vswhere.exe (+ instances/<id>.txt)
#   Microsoft Visual Studio/<year>/<edition>/VC/Auxiliary/Build/vcvarsall.bat
#   Microsoft Visual Studio/<year>/<edition>/VC/Tools/MSVC/<tools>/bin/Hostx64/{x64,x86}/cl.exe
#   Windows Kits/10/Include/<sdk>/{um,ucrt,shared}  (and the link "include")
#
# and puts get-vcvarsall.bat into the programs' folder. Each cl.exe is a copy of
# the built compiler stand-in (the program quarn-cl-standin, given by --cl-exe;
# its modification time is kept). Used by the install step and by tests, which
# call it again to add installations, toolsets or SDKs.
#
#   lay-out-toolchain.sh --program-files DIR --cl-exe FILE [--bin DIR] [--year 2022]
#       [--edition BuildTools] [--channel VisualStudio.17.Release]
#       [--tools-version 14.38.33130]... [--sdk-version 10.0.22621.0]...
#       [--instance-id ID]
set -eu
source_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
program_files=""
cl_exe=""
bin_dir=""
year=2022
edition=BuildTools
channel=""
instance_id=""
tools_versions=()
sdk_versions=()
while [ $# -gt 0 ]; do
    case "$1" in
    --program-files) program_files="$2"; shift 2 ;;
    --cl-exe) cl_exe="$2"; shift 2 ;;
    --bin) bin_dir="$2"; shift 2 ;;
    --year) year="$2"; shift 2 ;;
    --edition) edition="$2"; shift 2 ;;
    --channel) channel="$2"; shift 2 ;;
    --tools-version) tools_versions+=("$2"); shift 2 ;;
    --sdk-version) sdk_versions+=("$2"); shift 2 ;;
    --instance-id) instance_id="$2"; shift 2 ;;
    *) echo "lay-out-toolchain.sh: unknown argument '$1'" >&2; exit 2 ;;
    esac
done
[ -n "$program_files" ] || { echo "lay-out-toolchain.sh: --program-files is required" >&2; exit 2; }
[ -x "$cl_exe" ] || { echo "lay-out-toolchain.sh: --cl-exe must name the built compiler stand-in" >&2; exit 2; }
[ ${#tools_versions[@]} -gt 0 ] || tools_versions=(14.38.33130)
[ ${#sdk_versions[@]} -gt 0 ] || sdk_versions=(10.0.22621.0)

case "$year" in
2017) major=15 ;;
2019) major=16 ;;
2022) major=17 ;;
2026) major=18 ;;
*) major=17 ;;
esac
[ -n "$channel" ] || channel="VisualStudio.$major.Release"
relative_installation="Microsoft Visual Studio/$year/$edition"
[ -n "$instance_id" ] || instance_id="$(printf '%s' "$relative_installation" | md5sum | cut -c1-8)"

install_script() { # source name, target path
    install -D -m 0755 "$source_dir/$1" "$2"
}

# The locator and the installation's record.
installer="$program_files/microsoft Visual Studio/Installer"
install_script vswhere.exe "$installer/vswhere.exe"
directories=("$installer/instances")
mkdir -p "${directories[@]}"
cat >"$installer/instances/$instance_id.txt" <<RECORD
instanceId: $instance_id
installationName: VisualStudio/$major.0
installationPath: $relative_installation
installationVersion: $major.0
productId: Microsoft.VisualStudio.Product.$edition
isComplete: 1
isPrerelease: 0
displayName: Visual Studio $edition $year
channelId: $channel
installedChannelId: $channel
RECORD

# The toolsets.
installation="$program_files/$relative_installation"
build="$installation/VC/Auxiliary/Build"
install_script vcvarsall.bat "$build/vcvarsall.bat"
latest="$(printf '%s\n' "${tools_versions[@]}" | sort -V | tail -n 1)"
printf '%s\n' "$latest" >"$build/Microsoft.VCToolsVersion.default.txt"
directories=()
for tools in "${tools_versions[@]}"; do
    tools_dir="$installation/VC/Tools/MSVC/$tools"
    for target in x64 x86; do
        install -D -p -m 0755 "$cl_exe" "$tools_dir/bin/Hostx64/$target/cl.exe"
        directories+=("$tools_dir/lib/$target")
    done
    directories+=("$tools_dir/include")
done

# The Windows SDKs: the folder keeps its case; "include" links to "Include".
kits="$program_files/Windows Kits/10"
for sdk in "${sdk_versions[@]}"; do
    for part in um ucrt shared; do
        directories+=("$kits/Include/$sdk/$part")
    done
    for target in x64 x86; do
        directories+=("$kits/Lib/$sdk/um/$target" "$kits/Lib/$sdk/ucrt/$target")
    done
done
mkdir -p "${directories[@]}"
[ -e "$kits/include" ] || ln -s Include "$kits/include"

# The script beside the programs.
if [ -n "$bin_dir" ]; then
    install_script get-vcvarsall.bat "$bin_dir/get-vcvarsall.bat"
fi

/*
 * Implements the pre-processing item. The constructor names the output after the input, places it
 * below the build output directory, and appends the pre-process option to the stored arguments. A
 * change of output directory only recomputes output_file_name_path. The output path is not kept in
 * the arguments: getFullClExeArgsUnlocked adds it, with the keep-macros option and the input, each
 * time the command is built. The two hashes are read and written under the item's lock and travel
 * in JSON. keep_macros is copied with the item but not serialized.
 */
#include "utils/Build/BuildJobItemMSVSCPPpreProc.h"

#include "utils/Build/BuildJobConstants.h"
#include "utils/Build/BuildJobJson.h"
#include "utils/Build/BuilderUtils.h"
#include "utils/LockedField.h"
#include "utils/StringUtils.h"

namespace Quarn::Utils::Build
{
namespace T = BuildJobText;

BuildJobItemMSVSCPPpreProc::BuildJobItemMSVSCPPpreProc(
    const std::string& inputFile, const std::vector<std::string>& clExeArgs,
    const std::string& workingDirPath, const std::string& buildOutputPath,
    const std::string& visualStudioName, const std::string& visualStudioVersion,
    const std::string& targetArchitecture, const std::string& vcToolsVersion,
    const std::string& windowsSdkVersion)
    : BuildJobItemMSVS(inputFile, clExeArgs, workingDirPath, buildOutputPath, visualStudioName,
                       visualStudioVersion, targetArchitecture, vcToolsVersion, windowsSdkVersion)
{
    output_file = getPreProcFileName(input_file);
    updateOutputFileNamePathUnlocked();
    // The option is appended only here; the JSON and copy constructors take the arguments as they
    // are, so it is not added twice.
    cl_exe_args.push_back(T::ARG_PRE_PROCESS);
}

BuildJobItemMSVSCPPpreProc::BuildJobItemMSVSCPPpreProc(const Poco::JSON::Object::Ptr& object)
    : BuildJobItemMSVS(object)
{
}

BuildJobItemMSVSCPPpreProc::BuildJobItemMSVSCPPpreProc(const BuildJobItemMSVSCPPpreProc& other)
    : BuildJobItemMSVS(other)
{
    // The fields are read under the other item's read lock, so a concurrent setter cannot tear
    // them.
    RankedRWLock::ReadGuard guard(other.lock);
    cl_exe_args_hash = other.cl_exe_args_hash;
    pre_proc_file_hash = other.pre_proc_file_hash;
    keep_macros = other.keep_macros;
}

BuildJobItemMSVSCPPpreProc::~BuildJobItemMSVSCPPpreProc() = default;

BuildJobItemPtr BuildJobItemMSVSCPPpreProc::clone() const
{
    return std::make_shared<BuildJobItemMSVSCPPpreProc>(*this);
}

std::string BuildJobItemMSVSCPPpreProc::getTypeId() const
{
    return T::TYPE_ID_MSVS_CPP_PRE_PROC;
}

void BuildJobItemMSVSCPPpreProc::setBuildOutputPath(const std::string& path)
{
    RankedRWLock::WriteGuard guard(lock);
    if (path == build_output_path)
        return;
    build_output_path = path;
    updateOutputFileNamePathUnlocked();
}

void BuildJobItemMSVSCPPpreProc::rederivePaths(const std::string& buildOutputPath)
{
    RankedRWLock::WriteGuard guard(lock);
    build_output_path = buildOutputPath;
    updateOutputFileNamePathUnlocked();
}

void BuildJobItemMSVSCPPpreProc::setBuildOutput(const std::string& output)
{
    RankedRWLock::WriteGuard guard(lock);
    // output_file, the pre-processed file's name, is passed as the name to replace, whereas the
    // compile item passes its input_file.
    storeBuildOutputUnlocked(output, output_file);
}

std::vector<std::string> BuildJobItemMSVSCPPpreProc::getFullClExeArgs() const
{
    RankedRWLock::ReadGuard guard(lock);
    return getFullClExeArgsUnlocked();
}

// Example: stored ["/nologo", "/P"] with macros kept and output "out/src/a.cpp.i" give ["/nologo",
// "/P", keep-macros option, "/Fiout/src/a.cpp.i", input]. The stored list itself never grows.
std::vector<std::string> BuildJobItemMSVSCPPpreProc::getFullClExeArgsUnlocked() const
{
    std::vector<std::string> args(cl_exe_args);
    if (keep_macros)
        args.push_back(T::ARG_KEEP_MACROS);
    args.push_back(std::string(T::ARG_PRE_PROCESS_OUTPUT) + output_file_name_path);
    args.push_back(inputAsWritten(working_dir_path, input_file));
    return args;
}

bool BuildJobItemMSVSCPPpreProc::getKeepMacros() const
{
    return readLocked(lock, keep_macros);
}

void BuildJobItemMSVSCPPpreProc::setKeepMacros(bool keep)
{
    writeLocked(lock, keep_macros, keep);
}

// The hash keys are not read here, unlike the compile item's version; readJSONUnlocked reads them
// during a full read.
void BuildJobItemMSVSCPPpreProc::readJSONFields(const Poco::JSON::Object::Ptr&) {}

std::string BuildJobItemMSVSCPPpreProc::getClExeArgsHash() const
{
    return readLocked(lock, cl_exe_args_hash);
}

void BuildJobItemMSVSCPPpreProc::setClExeArgsHash(const std::string& hash)
{
    writeLocked(lock, cl_exe_args_hash, hash);
}

std::string BuildJobItemMSVSCPPpreProc::getPreProcFileHash() const
{
    return readLocked(lock, pre_proc_file_hash);
}

void BuildJobItemMSVSCPPpreProc::setPreProcFileHash(const std::string& hash)
{
    writeLocked(lock, pre_proc_file_hash, hash);
}

void BuildJobItemMSVSCPPpreProc::updateOutputFileNamePath()
{
    RankedRWLock::WriteGuard guard(lock);
    updateOutputFileNamePathUnlocked();
}

std::string BuildJobItemMSVSCPPpreProc::replacePreProcFileName(const std::string& text,
                                                               const std::string& fileName) const
{
    return replacePreProcFileNameIn(text, fileName);
}

void BuildJobItemMSVSCPPpreProc::updateOutputFileNamePathUnlocked()
{
    // Only the path is recomputed, since the command adds it afresh each time it is built.
    output_file_name_path = createOutputPath(build_output_path, output_file);
}

void BuildJobItemMSVSCPPpreProc::writeJSONUnlocked(Poco::JSON::Object& object) const
{
    BuildJobItemMSVS::writeJSONUnlocked(object);
    object.set(T::KEY_CL_EXE_ARGS_HASH, cl_exe_args_hash);
    object.set(T::KEY_PRE_PROC_FILE_HASH, pre_proc_file_hash);
}

void BuildJobItemMSVSCPPpreProc::readJSONUnlocked(const Poco::JSON::Object::Ptr& object)
{
    BuildJobItemMSVS::readJSONUnlocked(object);
    cl_exe_args_hash = readString(object, T::KEY_CL_EXE_ARGS_HASH);
    pre_proc_file_hash = readString(object, T::KEY_PRE_PROC_FILE_HASH);
}
} // namespace Quarn::Utils::Build

/*
 * Extends the base item with the cl.exe argument list, the toolset values and three forms of the
 * input file name, all guarded by the base item's lock. The JSON hooks run the base level first,
 * then write or read this level's keys, so toJSON and fromJSON cover both under one lock. The
 * argument list for a run is the stored arguments with input_file_name_path appended. The
 * cache-key text prefixes each argument with its length, so distinct lists never produce the same
 * string.
 */
#include "utils/Build/BuildJobItemMSVS.h"

#include "platform/ProcessCommandLine.h"
#include "utils/Build/BuildJobConstants.h"
#include "utils/Build/BuildJobJson.h"
#include "utils/Build/BuilderUtils.h"
#include "utils/LockedField.h"
#include "utils/StringUtils.h"

namespace Quarn::Utils::Build
{
namespace T = BuildJobText;

BuildJobItemMSVS::BuildJobItemMSVS(const std::string& inputFile, const std::vector<std::string>& clExeArgs,
                                   const std::string& workingDirPath, const std::string& buildOutputPath,
                                   const std::string& visualStudioName,
                                   const std::string& visualStudioVersion,
                                   const std::string& targetArchitecture, const std::string& vcToolsVersion,
                                   const std::string& windowsSdkVersion)
    : BuildJobItemBase(getFileNamePart(inputFile), workingDirPath, buildOutputPath),
      cl_exe_args(clExeArgs), toolset{visualStudioName, visualStudioVersion, targetArchitecture,
                                      vcToolsVersion, windowsSdkVersion},
      input_file(inputFile), input_file_name_path(input_file),
      input_file_name_stripped_paths(getFileNamePart(input_file))
{
}

BuildJobItemMSVS::BuildJobItemMSVS(const Poco::JSON::Object::Ptr& object) : BuildJobItemBase(object)
{
    // The qualified, non-virtual call reads only this level's keys, now under the write lock; the
    // base constructor has already read the base keys.
    BuildJobItemMSVS::readJSONFields(object);
}

BuildJobItemMSVS::BuildJobItemMSVS(const BuildJobItemMSVS& other) : BuildJobItemBase(other)
{
    RankedRWLock::ReadGuard guard(other.lock);
    cl_exe_args = other.cl_exe_args;
    toolset = other.toolset;
    input_file = other.input_file;
    input_file_name_path = other.input_file_name_path;
    input_file_name_stripped_paths = other.input_file_name_stripped_paths;
}

BuildJobItemMSVS::~BuildJobItemMSVS() = default;

BuildJobItemPtr BuildJobItemMSVS::clone() const
{
    // Keeps the dynamic type; the next item is still shared, as in the base copy.
    return std::make_shared<BuildJobItemMSVS>(*this);
}

std::string BuildJobItemMSVS::getTypeId() const
{
    return T::TYPE_ID_MSVS;
}

std::string BuildJobItemMSVS::getInputFile() const
{
    return readLocked(lock, input_file);
}

void BuildJobItemMSVS::setInputFile(const std::string& inputFile)
{
    writeLocked(lock, input_file, inputFile);
}

std::string BuildJobItemMSVS::getInputFileNamePath() const
{
    return readLocked(lock, input_file_name_path);
}

void BuildJobItemMSVS::setInputFileNamePath(const std::string& path)
{
    writeLocked(lock, input_file_name_path, path);
}

std::string BuildJobItemMSVS::getInputFileNameStrippedPaths() const
{
    return readLocked(lock, input_file_name_stripped_paths);
}

void BuildJobItemMSVS::setInputFileNameStrippedPaths(const std::string& fileName)
{
    writeLocked(lock, input_file_name_stripped_paths, fileName);
}

std::string BuildJobItemMSVS::getClExeArgsString() const
{
    RankedRWLock::ReadGuard guard(lock);
    std::string text;
    for (const std::string& arg : cl_exe_args)
        text += (text.empty() ? "" : " ") + std::to_string(arg.size()) + ":" + arg;
    return text;
}

std::vector<std::string> BuildJobItemMSVS::copyClExeArgs() const
{
    return readLocked(lock, cl_exe_args);
}

std::vector<std::string>& BuildJobItemMSVS::getClExeArgs()
{
    RankedRWLock::ReadGuard guard(lock);
    return cl_exe_args;
}

std::string BuildJobItemMSVS::getCommandLine() const
{
    // getFullClExeArgs takes the read lock and returns a copy, so the joining runs without the
    // lock held.
    return Platform::joinCommandLine(getFullClExeArgs());
}

std::vector<std::string> BuildJobItemMSVS::getFullClExeArgs() const
{
    RankedRWLock::ReadGuard guard(lock);
    return getFullClExeArgsUnlocked();
}

std::vector<std::string> BuildJobItemMSVS::getFullClExeArgsUnlocked() const
{
    std::vector<std::string> args(cl_exe_args);
    // The input path goes last, after every stored argument: {"/c", "/O2"} with path "a.cpp" gives
    // {"/c", "/O2", "a.cpp"}. The stored list itself is left unchanged.
    args.push_back(input_file_name_path);
    return args;
}

Toolset BuildJobItemMSVS::getToolset() const
{
    return readLocked(lock, toolset);
}

void BuildJobItemMSVS::setToolset(const Toolset& value)
{
    writeLocked(lock, toolset, value);
}

std::string BuildJobItemMSVS::getVisualStudioName() const
{
    // Each toolset value is read under the whole item's lock, like every other field.
    return readLocked(lock, toolset.visualStudioName);
}

void BuildJobItemMSVS::setVisualStudioName(const std::string& value)
{
    writeLocked(lock, toolset.visualStudioName, value);
}

std::string BuildJobItemMSVS::getVisualStudioVersion() const
{
    return readLocked(lock, toolset.visualStudioVersion);
}

void BuildJobItemMSVS::setVisualStudioVersion(const std::string& value)
{
    writeLocked(lock, toolset.visualStudioVersion, value);
}

std::string BuildJobItemMSVS::getTargetArchitecture() const
{
    return readLocked(lock, toolset.targetArchitecture);
}

void BuildJobItemMSVS::setTargetArchitecture(const std::string& value)
{
    writeLocked(lock, toolset.targetArchitecture, value);
}

std::string BuildJobItemMSVS::getVCToolsVersion() const
{
    return readLocked(lock, toolset.vcToolsVersion);
}

void BuildJobItemMSVS::setVCToolsVersion(const std::string& value)
{
    writeLocked(lock, toolset.vcToolsVersion, value);
}

std::string BuildJobItemMSVS::getWindowsSDKVersion() const
{
    return readLocked(lock, toolset.windowsSDKVersion);
}

void BuildJobItemMSVS::setWindowsSDKVersion(const std::string& value)
{
    writeLocked(lock, toolset.windowsSDKVersion, value);
}

void BuildJobItemMSVS::readJSONFields(const Poco::JSON::Object::Ptr& object)
{
    RankedRWLock::WriteGuard guard(lock);
    // readMSVSKeys touches only this level's fields, so no base key is read again here.
    readMSVSKeys(object);
}

void BuildJobItemMSVS::writeJSONUnlocked(Poco::JSON::Object& object) const
{
    // Base keys go first, then this level's, into the same object; Poco's set replaces an existing
    // key, so the two key sets must not overlap.
    BuildJobItemBase::writeJSONUnlocked(object);
    writeToolsetKeys(object, toolset);
    writeStringArray(object, T::KEY_CL_EXE_ARGS, cl_exe_args);
    object.set(T::KEY_INPUT_FILE, input_file);
    object.set(T::KEY_INPUT_FILE_NAME_PATH, input_file_name_path);
    object.set(T::KEY_INPUT_FILE_NAME_STRIPPED_PATHS, input_file_name_stripped_paths);
}

void BuildJobItemMSVS::readJSONUnlocked(const Poco::JSON::Object::Ptr& object)
{
    // Same order as the writer: base keys first, then this level's keys.
    BuildJobItemBase::readJSONUnlocked(object);
    readMSVSKeys(object);
}

void BuildJobItemMSVS::readMSVSKeys(const Poco::JSON::Object::Ptr& object)
{
    readToolsetKeys(object, toolset);
    readStringArray(object, T::KEY_CL_EXE_ARGS, cl_exe_args);
    input_file = readString(object, T::KEY_INPUT_FILE);
    input_file_name_path = readString(object, T::KEY_INPUT_FILE_NAME_PATH);
    input_file_name_stripped_paths = readString(object, T::KEY_INPUT_FILE_NAME_STRIPPED_PATHS);
}

std::string BuildJobItemMSVS::replacePreProcFileNameIn(const std::string& text, const std::string& fileName)
{
    if (fileName.empty())
        return text;
    return replaceAll(text, fileName, getSourceFileNameFromPreProcFileName(fileName));
}

void BuildJobItemMSVS::storeBuildOutputUnlocked(const std::string& output, const std::string& preProcFileName)
{
    // The replacement applies only when the output contains input_file; otherwise the output is
    // stored as given, even if it mentions the pre-processed name.
    if (output.find(input_file) != std::string::npos)
        build_output = replacePreProcFileNameIn(output, preProcFileName);
    else
        build_output = output;
}
} // namespace Quarn::Utils::Build

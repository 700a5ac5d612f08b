/*
 * Implements the compile item. The full constructor picks the source, the object name and the
 * final object location from the build type and the "/Fo" argument, then rewriteClExeArgsUnlocked
 * derives the input, object and pdb paths and edits "/Fo", "/Fd" and the debug-information options
 * in place. Each setter of the output directory, the own output folder or the own input path takes
 * the write lock and reruns that rewrite, so the arguments follow the new paths. Getters read one
 * field under the read lock, and the *Unlocked methods expect the caller to hold the lock already.
 * To build the command, argumentsCompilingUnlocked copies the stored arguments, may add
 * debug-naming options, and appends the input last.
 */
#include "utils/Build/BuildJobItemMSVSCPP.h"

#include "utils/Build/BuildJobConstants.h"
#include "utils/Build/BuildJobJson.h"
#include "utils/Build/BuilderUtils.h"
#include "utils/LockedField.h"

#include <Poco/Path.h>

namespace Quarn::Utils::Build
{
namespace T = BuildJobText;

namespace
{
// The option with its value attached: one argument, whatever the value holds.
std::string optionWithValue(const char* option, const std::string& path)
{
    // The option and value are joined with no space, so "/Fd" with "out/a.pdb" gives the single
    // argument "/Fdout/a.pdb".
    return std::string(option) + path;
}

// Where the object finally belongs, given the "/Fo" path: below a directory, the
// step's object file name; a file is the object itself (".obj" added when it has
// no extension, as the compiler does); without "/Fo", the bare object name.
std::string finalObjectFileNamePath(const std::string& objectPath, const std::string& objectFileName)
{
    // With no "/Fo" there is no path to join, so the result is the bare name, e.g. "a.obj".
    if (objectPath.empty())
        return objectFileName;
    // A trailing "/" marks a directory: "obj/" and "a.obj" give "obj/a.obj".
    if (objectPath.back() == '/')
        return objectPath + objectFileName;
    // A file path with no extension gets one: "obj/x" gives "obj/x.obj", while "obj/x.o" is
    // returned unchanged.
    if (Poco::Path(objectPath).getExtension().empty())
        return objectPath + ".obj";
    return objectPath;
}

// Text that one argument of a child's command line carries as it is.
bool travelsInOneArgument(const std::string& text)
{
    // An empty text cannot stand as one argument's whole value, so it is refused.
    if (text.empty())
        return false;
    // Each byte is checked: any control character, DEL, double quote or backslash refuses the
    // text, so what passes needs no quoting or escaping.
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == '"' || c == '\\')
            return false;
    return true;
}

// The folder without a trailing separator, as the compiler names its own.
std::string withoutTrailingSeparator(std::string directory)
{
    // Every trailing "/" is removed, but a lone "/" is kept: "/work//" gives "/work", and "/"
    // stays "/".
    while (directory.size() > 1 && directory.back() == '/')
        directory.pop_back();
    return directory;
}
} // namespace

// Type 3 takes its source from sourceFile or from the pre-processed input's name, and names the
// object after the source. Type 4 compiles the input itself and names the object after the input's
// stripped name. Any other type sets neither field here.
BuildJobItemMSVSCPP::BuildJobItemMSVSCPP(
    int buildType, const std::string& inputFile, const std::vector<std::string>& clExeArgs,
    const std::string& workingDirPath, const std::string& buildOutputPath,
    const std::string& visualStudioName, const std::string& visualStudioVersion,
    const std::string& targetArchitecture, const std::string& vcToolsVersion,
    const std::string& windowsSdkVersion, const std::string& sourceFile)
    : BuildJobItemMSVS(inputFile, clExeArgs, workingDirPath, buildOutputPath, visualStudioName,
                       visualStudioVersion, targetArchitecture, vcToolsVersion, windowsSdkVersion),
      build_type(buildType)
{
    if (build_type == COMPILE_PRE_PROCESSED)
    {
        cpp_file = sourceFile.empty() ? getSourceFileNameFromPreProcFileName(input_file) : sourceFile;
        name = getFileNamePart(cpp_file);
        cpp_pre_processed_file = input_file;
        output_file = getObjFileName(name);
    }
    else if (build_type == COMPILE_SOURCE)
    {
        cpp_file = input_file;
        output_file = getObjFileName(input_file_name_stripped_paths);
    }
    // The final object location is read from "/Fo" before the rewrite below, because a type 3
    // rewrite replaces "/Fo" with the output directory's path.
    final_output_object_path = getObjectOutputPathFromArgs(cl_exe_args, working_dir_path);
    final_output_object_file_name_path = finalObjectFileNamePath(final_output_object_path, output_file);
    rewriteClExeArgsUnlocked();
}

// The base reads its own keys first, then the compile keys are read under the write lock. No
// rewrite runs, so the arguments and paths stay as received.
BuildJobItemMSVSCPP::BuildJobItemMSVSCPP(const Poco::JSON::Object::Ptr& object) : BuildJobItemMSVS(object)
{
    BuildJobItemMSVSCPP::readJSONFields(object);
}

// The base copies its fields first, then this class's fields are copied under the other item's
// read lock, so a concurrent writer cannot tear them. The two machine-local fields are copied too,
// although JSON never carries them.
BuildJobItemMSVSCPP::BuildJobItemMSVSCPP(const BuildJobItemMSVSCPP& other) : BuildJobItemMSVS(other)
{
    RankedRWLock::ReadGuard guard(other.lock);
    build_type = other.build_type;
    cpp_file = other.cpp_file;
    cpp_pre_processed_file = other.cpp_pre_processed_file;
    cpp_pre_processed_file_name_path = other.cpp_pre_processed_file_name_path;
    final_output_object_path = other.final_output_object_path;
    final_output_object_file_name_path = other.final_output_object_file_name_path;
    cl_exe_args_hash = other.cl_exe_args_hash;
    pre_proc_file_hash = other.pre_proc_file_hash;
    own_output_folder = other.own_output_folder;
    own_input_path = other.own_input_path;
}

BuildJobItemMSVSCPP::~BuildJobItemMSVSCPP() = default;

BuildJobItemPtr BuildJobItemMSVSCPP::clone() const
{
    return std::make_shared<BuildJobItemMSVSCPP>(*this);
}

std::string BuildJobItemMSVSCPP::getTypeId() const
{
    return T::TYPE_ID_MSVS_CPP;
}

void BuildJobItemMSVSCPP::setBuildOutputPath(const std::string& path)
{
    RankedRWLock::WriteGuard guard(lock);
    // An unchanged path skips the rewrite, whereas rederivePaths rewrites even for the same value.
    if (path == build_output_path)
        return;
    build_output_path = path;
    rewriteClExeArgsUnlocked();
}

void BuildJobItemMSVSCPP::setOwnOutputFolder(const std::string& folder)
{
    RankedRWLock::WriteGuard guard(lock);
    // A non-empty folder is put in directory form, with a trailing separator, so the file name can
    // be joined to it. Empty stays empty and means no folder of its own.
    own_output_folder = folder.empty() ? folder : Poco::Path::forDirectory(folder).toString();
    rewriteClExeArgsUnlocked();
}

std::string BuildJobItemMSVSCPP::getOwnOutputFolder() const
{
    return readLocked(lock, own_output_folder);
}

void BuildJobItemMSVSCPP::setOwnInputPath(const std::string& path)
{
    RankedRWLock::WriteGuard guard(lock);
    own_input_path = path;
    rewriteClExeArgsUnlocked();
}

void BuildJobItemMSVSCPP::rederivePaths(const std::string& buildOutputPath)
{
    RankedRWLock::WriteGuard guard(lock);
    build_output_path = buildOutputPath;
    rewriteClExeArgsUnlocked();
}

void BuildJobItemMSVSCPP::setBuildOutput(const std::string& output)
{
    RankedRWLock::WriteGuard guard(lock);
    // input_file is passed as the name to replace, whereas the pre-processing item passes its
    // output_file.
    storeBuildOutputUnlocked(output, input_file);
}

void BuildJobItemMSVSCPP::readJSONFields(const Poco::JSON::Object::Ptr& object)
{
    RankedRWLock::WriteGuard guard(lock);
    // Only the compile keys are read here; readJSONUnlocked reads the base keys as well.
    readCppKeys(object);
}

int BuildJobItemMSVSCPP::getBuildType() const
{
    return readLocked(lock, build_type);
}

std::string BuildJobItemMSVSCPP::getCppFile() const
{
    return readLocked(lock, cpp_file);
}

std::string BuildJobItemMSVSCPP::getCppPreProcessedFile() const
{
    return readLocked(lock, cpp_pre_processed_file);
}

std::string BuildJobItemMSVSCPP::getCppPreProcessedFileNamePath() const
{
    return readLocked(lock, cpp_pre_processed_file_name_path);
}

std::string BuildJobItemMSVSCPP::getFinalOutputObjectPath() const
{
    return readLocked(lock, final_output_object_path);
}

std::string BuildJobItemMSVSCPP::getFinalOutputObjectFileNamePath() const
{
    return readLocked(lock, final_output_object_file_name_path);
}

std::string BuildJobItemMSVSCPP::getClExeArgsHash() const
{
    return readLocked(lock, cl_exe_args_hash);
}

void BuildJobItemMSVSCPP::setClExeArgsHash(const std::string& hash)
{
    writeLocked(lock, cl_exe_args_hash, hash);
}

std::string BuildJobItemMSVSCPP::getPreProcFileHash() const
{
    return readLocked(lock, pre_proc_file_hash);
}

void BuildJobItemMSVSCPP::setPreProcFileHash(const std::string& hash)
{
    writeLocked(lock, pre_proc_file_hash, hash);
}

void BuildJobItemMSVSCPP::rewriteClExeArgs()
{
    RankedRWLock::WriteGuard guard(lock);
    rewriteClExeArgsUnlocked();
}

std::string BuildJobItemMSVSCPP::replacePreProcFileName(const std::string& text,
                                                        const std::string& fileName) const
{
    return replacePreProcFileNameIn(text, fileName);
}

// The caller must hold the write lock. Build types other than 3 and 4 change nothing. The input,
// object and pdb paths are stored even when a source compile with a precompiled header returns
// before its arguments are touched.
void BuildJobItemMSVSCPP::rewriteClExeArgsUnlocked()
{
    bool compilesPreProcessed = build_type == COMPILE_PRE_PROCESSED;
    if (!compilesPreProcessed && build_type != COMPILE_SOURCE)
        return;
    if (compilesPreProcessed)
    {
        cpp_pre_processed_file_name_path = createOutputPath(build_output_path, input_file);
        // An own input path only changes where the compile reads. cpp_pre_processed_file_name_path
        // still records the output directory's location.
        input_file_name_path = own_input_path.empty() ? cpp_pre_processed_file_name_path : own_input_path;
    }
    else
    {
        // The source itself, where MSBuild's working directory places it.
        input_file_name_path = resolvePath(working_dir_path, input_file);
    }
    output_file_name_path = createObjectOutputPath(build_output_path, input_file, output_file);
    // Only the object's file name is kept: own folder "mine/" and "out/src/a.obj" give
    // "mine/a.obj".
    if (compilesPreProcessed && !own_output_folder.empty())
        output_file_name_path =
            Poco::Path(own_output_folder, Poco::Path(output_file_name_path).getFileName()).toString();
    // The pdb takes the object's path and stem, e.g. "out/src/a.obj" gives "out/src/a.pdb".
    Poco::Path pdbPath(output_file_name_path);
    pdbPath.setExtension("pdb");
    // A precompiled header is built and used where and as the build asked.
    if (!compilesPreProcessed && usesPrecompiledHeader(cl_exe_args))
        return;

    // Options are replaced in place, never appended, so a repeated rewrite overwrites its own
    // earlier values and the argument count stays the same.
    for (std::string& arg : cl_exe_args)
    {
        if (argStartsWith(arg, T::ARG_OBJECT_OUTPUT))
        {
            // The object of a pre-processed compile goes to the output directory;
            // a source compile writes it where MSBuild asked.
            if (compilesPreProcessed)
                arg = optionWithValue(T::ARG_OBJECT_OUTPUT, output_file_name_path);
        }
        else if (argStartsWith(arg, T::ARG_PDB_OUTPUT))
            arg = optionWithValue(T::ARG_PDB_OUTPUT, pdbPath.toString());
        else if (argStartsWith(arg, T::ARG_DEBUG_INFO_PDB) ||
                 argStartsWith(arg, T::ARG_DEBUG_INFO_EDIT_AND_CONTINUE))
            arg = T::ARG_DEBUG_INFO_EMBEDDED;
    }
}

// Only whole arguments of three characters match, with "/" or "-": "-Zi" counts, but "/Zi2" and
// "/Z7x" do not.
bool BuildJobItemMSVSCPP::asksForDebugInformation(const std::vector<std::string>& args)
{
    for (const std::string& arg : args)
        if (arg.size() == 3 && (arg[0] == '/' || arg[0] == '-') && arg[1] == 'Z' &&
            (arg[2] == '7' || arg[2] == 'i' || arg[2] == 'I'))
            return true;
    return false;
}

// Returns exactly two options or none.
std::vector<std::string> BuildJobItemMSVSCPP::debugNamingOptions(const std::string& compilationDirectory,
                                                                 const std::string& sourceName,
                                                                 const std::string& inputPath)
{
    // Trailing separators are dropped first, so "/work/" and "/work" give the same option.
    const std::string directory = withoutTrailingSeparator(compilationDirectory);
    // The mapping option joins the input and the source with "=", so an "=" in either one is
    // refused. The folder must start with "/".
    if (!travelsInOneArgument(directory) || directory[0] != '/' || !travelsInOneArgument(sourceName) ||
        !travelsInOneArgument(inputPath) || sourceName.find('=') != std::string::npos ||
        inputPath.find('=') != std::string::npos)
        return {};
    // "/work", "src/a.cpp" and "out/src/a.cpp.i" give the compilation-folder option followed by
    // "/work", and the mapping option followed by "out/src/a.cpp.i=src/a.cpp".
    return {std::string(T::ARG_DEBUG_COMPILATION_DIR) + directory,
            std::string(T::ARG_DEBUG_PREFIX_MAP) + inputPath + "=" + sourceName};
}

// Worked case: source "src/a.cpp" and input "out/a.cpp.i". The last dot of "a.cpp" is at index 1,
// so the suffix is ".cpp.i". The 7-character input is longer than these 6 characters and ends with
// them, so the result is "a.cpp".
std::string BuildJobItemMSVSCPP::getSourceNamedInputName() const
{
    RankedRWLock::ReadGuard guard(lock);
    if (build_type != COMPILE_PRE_PROCESSED)
        return std::string();
    const std::string sourceName = getFileNamePart(cpp_file);
    const std::string inputName = getFileNamePart(input_file_name_path);
    const std::string::size_type dot = sourceName.rfind('.');
    // The name ".." has its last dot at index 1, so it needs its own check. A dot at index 0
    // refuses names such as ".cpp".
    if (sourceName == ".." || dot == std::string::npos || dot == 0)
        return std::string();
    const std::string suffix = sourceName.substr(dot) + ".i";
    const bool sameSuffix = inputName.size() > suffix.size() &&
                            inputName.compare(inputName.size() - suffix.size(), suffix.size(), suffix) == 0;
    return sameSuffix ? sourceName : std::string();
}

// The stored arguments are copied, not changed, so the same item can build commands for different
// input paths.
std::vector<std::string> BuildJobItemMSVSCPP::getFullClExeArgsCompiling(const std::string& inputPath) const
{
    RankedRWLock::ReadGuard guard(lock);
    return argumentsCompilingUnlocked(inputPath);
}

// The command compiles the input path that the last rewrite derived.
std::vector<std::string> BuildJobItemMSVSCPP::getFullClExeArgsUnlocked() const
{
    return argumentsCompilingUnlocked(input_file_name_path);
}

std::vector<std::string> BuildJobItemMSVSCPP::argumentsCompilingUnlocked(const std::string& inputPath) const
{
    std::vector<std::string> args(cl_exe_args);
    // The debug-naming options are added only for type 3 with "/Z7", "/Zi" or "/ZI". When
    // debugNamingOptions refuses its inputs, none are added and the input simply follows.
    if (build_type == COMPILE_PRE_PROCESSED && asksForDebugInformation(cl_exe_args))
        // The source as its pre-processing named it, which its line markers carry.
        for (std::string& option :
             debugNamingOptions(working_dir_path, inputAsWritten(working_dir_path, cpp_file), inputPath))
            args.push_back(std::move(option));
    args.push_back(inputPath);
    return args;
}

// The base keys are written first, then the compile keys. readCppKeys reads back the same keys,
// but not the two machine-local fields.
void BuildJobItemMSVSCPP::writeJSONUnlocked(Poco::JSON::Object& object) const
{
    BuildJobItemMSVS::writeJSONUnlocked(object);
    object.set(T::KEY_BUILD_TYPE, static_cast<Poco::Int32>(build_type));
    object.set(T::KEY_CPP_FILE, cpp_file);
    object.set(T::KEY_CPP_PRE_PROCESSED_FILE, cpp_pre_processed_file);
    object.set(T::KEY_CPP_PRE_PROCESSED_FILE_NAME_PATH, cpp_pre_processed_file_name_path);
    object.set(T::KEY_FINAL_OUTPUT_OBJECT_PATH, final_output_object_path);
    object.set(T::KEY_FINAL_OUTPUT_OBJECT_FILE_NAME_PATH, final_output_object_file_name_path);
    object.set(T::KEY_CL_EXE_ARGS_HASH, cl_exe_args_hash);
    object.set(T::KEY_PRE_PROC_FILE_HASH, pre_proc_file_hash);
}

void BuildJobItemMSVSCPP::readJSONUnlocked(const Poco::JSON::Object::Ptr& object)
{
    BuildJobItemMSVS::readJSONUnlocked(object);
    readCppKeys(object);
}

void BuildJobItemMSVSCPP::readCppKeys(const Poco::JSON::Object::Ptr& object)
{
    // The build type is converted from the JSON value directly; the strings go through readString.
    build_type = object->get(T::KEY_BUILD_TYPE).convert<Poco::Int32>();
    cpp_file = readString(object, T::KEY_CPP_FILE);
    cpp_pre_processed_file = readString(object, T::KEY_CPP_PRE_PROCESSED_FILE);
    cpp_pre_processed_file_name_path = readString(object, T::KEY_CPP_PRE_PROCESSED_FILE_NAME_PATH);
    final_output_object_path = readString(object, T::KEY_FINAL_OUTPUT_OBJECT_PATH);
    final_output_object_file_name_path = readString(object, T::KEY_FINAL_OUTPUT_OBJECT_FILE_NAME_PATH);
    cl_exe_args_hash = readString(object, T::KEY_CL_EXE_ARGS_HASH);
    pre_proc_file_hash = readString(object, T::KEY_PRE_PROC_FILE_HASH);
}
} // namespace Quarn::Utils::Build

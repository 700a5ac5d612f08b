#pragma once

// The compilation of one source file into an object file: of the source itself
// (build type 4) or of its pre-processed form (build type 3). Derives the object
// and debug-information paths in the job's output directory and rewrites the
// arguments so that the object (type 3) and its debug information land there,
// with the debug information embedded in the object file. A compile of a source
// that creates or uses a precompiled header keeps its arguments as written.
// The compile of a pre-processed input that asks for debug information names,
// as the source's own compile does, the source as the build wrote it (the
// compile unit) and the build's working directory (the compilation folder):
// the options for it are made here, when the command is made, from the item's
// working directory and source, never taken from the item's arguments.

#include "utils/Build/BuildJobItemMSVS.h"

namespace Quarn::Utils::Build
{
class BuildJobItemMSVSCPP : public BuildJobItemMSVS
{
public:
    // Build types of a compile item.
    static constexpr int COMPILE_PRE_PROCESSED = 3;
    static constexpr int COMPILE_SOURCE = 4;

    BuildJobItemMSVSCPP(int buildType, const std::string& inputFile,
                        const std::vector<std::string>& clExeArgs, const std::string& workingDirPath,
                        const std::string& buildOutputPath, const std::string& visualStudioName,
                        const std::string& visualStudioVersion, const std::string& targetArchitecture,
                        const std::string& vcToolsVersion, const std::string& windowsSdkVersion,
                        const std::string& sourceFile = std::string());
    // `sourceFile` (type 3) names the source of the pre-processed input, whose
    // name may have been shortened; empty: derived from the input's name.
    // Takes the arguments and paths as sent; nothing is rewritten.
    explicit BuildJobItemMSVSCPP(const Poco::JSON::Object::Ptr& object);
    BuildJobItemMSVSCPP(const BuildJobItemMSVSCPP& other);
    ~BuildJobItemMSVSCPP() override;

    BuildJobItemPtr clone() const override;
    std::string getTypeId() const override;

    // A new value rewrites the paths and arguments; the next item is not told.
    void setBuildOutputPath(const std::string& path) override;
    void rederivePaths(const std::string& buildOutputPath) override;
    // Stores the output with the pre-processed input's name replaced by the
    // source's name.
    void setBuildOutput(const std::string& output) override;
    void readJSONFields(const Poco::JSON::Object::Ptr& object) override;

    virtual int getBuildType() const;
    virtual std::string getCppFile() const;
    virtual std::string getCppPreProcessedFile() const;
    virtual std::string getCppPreProcessedFileNamePath() const;
    // The object output that "/Fo" asks for: a directory (ending with "/"), a
    // file, or empty without "/Fo".
    virtual std::string getFinalOutputObjectPath() const;
    // Where the object file finally belongs.
    virtual std::string getFinalOutputObjectFileNamePath() const;
    virtual std::string getClExeArgsHash() const;
    virtual void setClExeArgsHash(const std::string& hash);
    virtual std::string getPreProcFileHash() const;
    virtual void setPreProcFileHash(const std::string& hash);
    // Points the input, object, pdb, "/Fo" and "/Fd" at the output directory.
    virtual void rewriteClExeArgs();
    // Places the object and pdb of a pre-processed compile (with "/Fo" and
    // "/Fd") in the folder, under their own names; the input stays. Kept
    // through later changes of the output directory. Empty: no folder of its own.
    virtual void setOwnOutputFolder(const std::string& folder);
    virtual std::string getOwnOutputFolder() const;
    // Reads the input of a pre-processed compile at the path (a copy of this
    // machine's own) instead of the output directory's; kept through later
    // changes of the output directory. Empty: the output directory's.
    virtual void setOwnInputPath(const std::string& path);
    virtual std::string replacePreProcFileName(const std::string& text, const std::string& fileName) const;
    // The file name under which a compile of the pre-processed input shows the
    // input to the compiler: the source's own, which the object then carries as
    // the source's own compile makes it (see SourceNamedInput). Empty when the
    // input keeps its name: another build type, or a source name that is no
    // plain file name or whose suffix and ".i" do not end the input's name
    // (a.cpp for a.cpp.i or a~<hash>.cpp.i, never a.c for a.cpp.i).
    virtual std::string getSourceNamedInputName() const;
    // The full arguments, with `inputPath` compiled in the input's place (and
    // named in the debug-naming options).
    virtual std::vector<std::string> getFullClExeArgsCompiling(const std::string& inputPath) const;
    // Whether the arguments ask for debug information ("/Z7", "/Zi", "/ZI").
    static bool asksForDebugInformation(const std::vector<std::string>& args);
    // The options that make a pre-processed compile's debug information name
    // `sourceName` in `compilationDirectory` instead of the input at
    // `inputPath`; none when any of the three could not travel safely in one
    // argument (empty, a quote, a backslash, a control character; an "=" in a
    // name; a compilation folder that is not absolute).
    static std::vector<std::string> debugNamingOptions(const std::string& compilationDirectory,
                                                       const std::string& sourceName,
                                                       const std::string& inputPath);

protected:
    std::vector<std::string> getFullClExeArgsUnlocked() const override;
    void writeJSONUnlocked(Poco::JSON::Object& object) const override;
    void readJSONUnlocked(const Poco::JSON::Object::Ptr& object) override;

    int build_type = 0;
    std::string cpp_file;
    std::string cpp_pre_processed_file;
    std::string cpp_pre_processed_file_name_path;
    std::string final_output_object_path;
    std::string final_output_object_file_name_path;
    std::string cl_exe_args_hash;
    std::string pre_proc_file_hash;
    std::string own_output_folder; // this machine's only: never sent
    std::string own_input_path;    // this machine's only: never sent

private:
    void rewriteClExeArgsUnlocked();
    std::vector<std::string> argumentsCompilingUnlocked(const std::string& inputPath) const;
    void readCppKeys(const Poco::JSON::Object::Ptr& object);
};
} // namespace Quarn::Utils::Build

#pragma once

// The pre-processing of one source file into a ".cpp.i" or ".c.i" file in the
// job's output directory, which the following compile item then compiles.

#include "utils/Build/BuildJobItemMSVS.h"

namespace Quarn::Utils::Build
{
class BuildJobItemMSVSCPPpreProc : public BuildJobItemMSVS
{
public:
    // The output keeps the input's directories below the output directory
    // (src/a.cpp gives <output directory>/src/a.cpp.i); "/P" is appended.
    BuildJobItemMSVSCPPpreProc(const std::string& inputFile, const std::vector<std::string>& clExeArgs,
                               const std::string& workingDirPath, const std::string& buildOutputPath,
                               const std::string& visualStudioName, const std::string& visualStudioVersion,
                               const std::string& targetArchitecture, const std::string& vcToolsVersion,
                               const std::string& windowsSdkVersion);
    // Takes the arguments and paths as sent; the two hashes stay empty.
    explicit BuildJobItemMSVSCPPpreProc(const Poco::JSON::Object::Ptr& object);
    BuildJobItemMSVSCPPpreProc(const BuildJobItemMSVSCPPpreProc& other);
    ~BuildJobItemMSVSCPPpreProc() override;

    BuildJobItemPtr clone() const override;
    std::string getTypeId() const override;

    // A new value moves the output file; the next item keeps its directory.
    void setBuildOutputPath(const std::string& path) override;
    void rederivePaths(const std::string& buildOutputPath) override;
    // Stores the output with the pre-processed file's name replaced by the
    // source's name.
    void setBuildOutput(const std::string& output) override;
    // The arguments (ending with "/P"), "/clang:-frewrite-includes" when the
    // macros are kept, "/Fi" with the output path, and the input: as written when
    // it is a plain relative path (the compiler runs in the working directory,
    // and names the source as the source's own compile does), otherwise resolved
    // below the working directory.
    std::vector<std::string> getFullClExeArgs() const override;
    // Reads nothing: the hashes travel with the compile item.
    void readJSONFields(const Poco::JSON::Object::Ptr& object) override;

    virtual std::string getClExeArgsHash() const;
    virtual void setClExeArgsHash(const std::string& hash);
    virtual std::string getPreProcFileHash() const;
    virtual void setPreProcFileHash(const std::string& hash);
    virtual void updateOutputFileNamePath();
    // Whether the pre-processing inlines the includes but keeps the macros (the
    // hook's choice for the run; never sent).
    virtual bool getKeepMacros() const;
    virtual void setKeepMacros(bool keep);
    virtual std::string replacePreProcFileName(const std::string& text, const std::string& fileName) const;

protected:
    void writeJSONUnlocked(Poco::JSON::Object& object) const override;
    void readJSONUnlocked(const Poco::JSON::Object::Ptr& object) override;
    std::vector<std::string> getFullClExeArgsUnlocked() const override;

    std::string cl_exe_args_hash;
    std::string pre_proc_file_hash;
    bool keep_macros = false;

private:
    void updateOutputFileNamePathUnlocked();
};
} // namespace Quarn::Utils::Build

#pragma once

// A step run by the compiler driver cl.exe: its arguments, the Visual Studio
// installation and toolset that must run it, and its input file. It builds the
// step's command line.

#include "utils/Build/BuildJobItemBase.h"
#include "utils/Build/Toolset.h"

#include <string>
#include <vector>

namespace Quarn::Utils::Build
{
class BuildJobItemMSVS : public BuildJobItemBase
{
public:
    // The input loses one leading and one trailing double quote; its file name
    // (after the last "/" or "\") becomes the item's name.
    BuildJobItemMSVS(const std::string& inputFile, const std::vector<std::string>& clExeArgs,
                     const std::string& workingDirPath, const std::string& buildOutputPath,
                     const std::string& visualStudioName, const std::string& visualStudioVersion,
                     const std::string& targetArchitecture, const std::string& vcToolsVersion,
                     const std::string& windowsSdkVersion);
    explicit BuildJobItemMSVS(const Poco::JSON::Object::Ptr& object);
    BuildJobItemMSVS(const BuildJobItemMSVS& other);
    ~BuildJobItemMSVS() override;

    BuildJobItemPtr clone() const override;
    std::string getTypeId() const override;

    virtual std::string getInputFile() const;
    virtual void setInputFile(const std::string& inputFile);
    virtual std::string getInputFileNamePath() const;
    virtual void setInputFileNamePath(const std::string& path);
    virtual std::string getInputFileNameStrippedPaths() const;
    virtual void setInputFileNameStrippedPaths(const std::string& fileName);

    // The arguments as one text that tells every list apart: each argument as
    // "<byte count>:<argument>", joined with single blanks (the cache key's part).
    virtual std::string getClExeArgsString() const;
    // A copy of the stored arguments.
    std::vector<std::string> copyClExeArgs() const;
    // The stored arguments themselves; use them while no other thread changes
    // the item.
    virtual std::vector<std::string>& getClExeArgs();
    // The full argument list as one command line, for logs (Platform::joinCommandLine).
    virtual std::string getCommandLine() const;
    // The arguments of the cl.exe run, each one argument of its argv: the
    // arguments and the input path.
    virtual std::vector<std::string> getFullClExeArgs() const;

    // The five toolset values as one; the accessors below read and write one each.
    virtual Toolset getToolset() const;
    virtual void setToolset(const Toolset& value);
    virtual std::string getVisualStudioName() const;
    virtual void setVisualStudioName(const std::string& value);
    virtual std::string getVisualStudioVersion() const;
    virtual void setVisualStudioVersion(const std::string& value);
    virtual std::string getTargetArchitecture() const;
    virtual void setTargetArchitecture(const std::string& value);
    virtual std::string getVCToolsVersion() const;
    virtual void setVCToolsVersion(const std::string& value);
    virtual std::string getWindowsSDKVersion() const;
    virtual void setWindowsSDKVersion(const std::string& value);

    // Reads this class level's own keys under the write lock.
    virtual void readJSONFields(const Poco::JSON::Object::Ptr& object);

protected:
    void writeJSONUnlocked(Poco::JSON::Object& object) const override;
    void readJSONUnlocked(const Poco::JSON::Object::Ptr& object) override;
    // The full argument list, with the lock held.
    virtual std::vector<std::string> getFullClExeArgsUnlocked() const;
    // Replaces every occurrence of the pre-processed file name in the text by its
    // source file name (an empty name replaces nothing).
    static std::string replacePreProcFileNameIn(const std::string& text, const std::string& fileName);
    // Stores the compiler output, with `preProcFileName` replaced by its source
    // name when the output mentions the input file. Lock held.
    void storeBuildOutputUnlocked(const std::string& output, const std::string& preProcFileName);

    std::vector<std::string> cl_exe_args;
    Toolset toolset;
    std::string input_file;
    std::string input_file_name_path;
    std::string input_file_name_stripped_paths;

private:
    void readMSVSKeys(const Poco::JSON::Object::Ptr& object);
};

} // namespace Quarn::Utils::Build

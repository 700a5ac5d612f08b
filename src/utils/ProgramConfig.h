#pragma once

// The layered configuration of a program: quarn-common.xml, then the program's
// own file, then (agent and monitor) its writeable dynamic layer, all from one
// directory. For a key that several files hold, the layer added first answers:
// quarn-common.xml, then the program's file, then the dynamic layer.

#include "utils/InstallPaths.h"

#include <Poco/AutoPtr.h>
#include <Poco/Util/LayeredConfiguration.h>
#include <Poco/Util/XMLConfiguration.h>

#include <string>

namespace Quarn::Utils
{
class ProgramConfig
{
public:
    // `config` is the program's layered configuration (its application's
    // config()); it must outlive this object, and only this object adds files to
    // it. `programName` names the files: "<programName>.xml" and
    // "<programName>.dynamic.xml". `defaultProgramText` is written as the
    // program's file when it is missing.
    ProgramConfig(Poco::Util::LayeredConfiguration& config, std::string programName,
                  std::string defaultProgramText, bool withDynamicLayer);

    // The executable's directory when it holds either file; otherwise the
    // configuration directory of `installPaths`, where the missing default files
    // are first written when it holds neither and it is this account's own (see
    // mayWriteDefaultFilesIn). Throws Poco::FileNotFoundException when either
    // file is still missing there. Then applies the configuration's path
    // overrides to `installPaths` and records getConfigDirectory() as its
    // configuration directory.
    void load(const std::string& executableDirectory, InstallPaths& installPaths);

    // One directory: quarn-common.xml, then the program's file, each when present;
    // when either was there and the program has one, the dynamic layer (created
    // empty when missing). False, and nothing added, when neither file is there.
    // Throws Poco::FileAccessDeniedException, saying what fixes it, for a file
    // of another account than root or this one, or one that cannot be read (see
    // requireTrustedConfigFile).
    bool loadFromDirectory(const std::string& directory);

    // Creates the directory and writes quarn-common.xml and the program's file
    // into it, each only when missing.
    void writeDefaults(const std::string& directory) const;

    // Loads an XML file and adds it as the next layer: searched after every layer
    // this object added before it. POCO's exceptions pass (a malformed file).
    Poco::AutoPtr<Poco::Util::XMLConfiguration> addFileLayer(const std::string& path, bool writeable);
    // Opens the file, or starts it empty when missing (created at once only in a
    // folder of this account's own, otherwise by the first save), and adds it
    // as the next, writeable layer; it becomes the dynamic layer.
    Poco::AutoPtr<Poco::Util::XMLConfiguration> addDynamicLayer(const std::string& path);

    // The directory of the loaded program file; empty when it was not found.
    const std::string& getConfigDirectory() const { return configDirectory; }
    // The loaded program file's path; empty when it was not found.
    const std::string& getProgramConfigPath() const { return programConfigPath; }
    // The dynamic layer; null until one was added.
    Poco::AutoPtr<Poco::Util::XMLConfiguration> getDynamicConfig() const { return dynamicConfig; }
    const std::string& getDynamicConfigPath() const { return dynamicConfigPath; }
    // Saves the dynamic layer to its path (see saveConfiguration); false when
    // there is none or the save failed.
    bool saveDynamicConfig() const;

    // The directory of the running executable ("application.path" of POCO's
    // application configuration); empty when unknown.
    static std::string executableDirectory(const Poco::Util::AbstractConfiguration& config);

private:
    std::string fileIn(const std::string& directory, const std::string& extension) const;

    Poco::Util::LayeredConfiguration& config;
    const std::string programName;
    const std::string defaultProgramText;
    const bool withDynamicLayer;
    // The priority of the next layer. POCO searches layers of equal priority
    // newest first, so each layer gets a priority of its own, in order.
    int nextPriority = 0;
    std::string configDirectory;
    std::string programConfigPath;
    Poco::AutoPtr<Poco::Util::XMLConfiguration> dynamicConfig;
    std::string dynamicConfigPath;
};
} // namespace Quarn::Utils

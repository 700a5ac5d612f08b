#pragma once

// The layered configuration of a program: quarn-common.xml, then the cluster
// secret's file (where this account may read it), then the files of another
// program it reads as well (the monitor: the agent's), then the program's own
// file, then (agent and monitor) its writeable dynamic layer, all from one
// directory. For a key that several files hold, the layer added first
// answers, in that order. The common and the program's files are required to
// be trusted (requireTrustedConfigFile); an optional file that is not (the
// secret's, the dynamic one) is left out, and why is kept for the log.

#include "utils/InstallPaths.h"

#include <Poco/AutoPtr.h>
#include <Poco/Util/LayeredConfiguration.h>
#include <Poco/Util/XMLConfiguration.h>

#include <functional>
#include <string>
#include <vector>

namespace Quarn::Utils
{
// Another program's files that a program reads as well, as layers between
// quarn-common.xml and the program's own file. Either function may be empty.
struct OtherProgramFiles
{
    // Adds their layers from `directory` (through ProgramConfig::addFileLayer);
    // `loaded` tells whether quarn-common.xml was there. Returns whether a file
    // of theirs was there: the directory then counts as loaded.
    std::function<bool(const std::string& directory, bool loaded)> addLayers;
    // Writes their default files into the existing `directory`, each only when
    // missing.
    std::function<void(const std::string& directory)> writeDefaults;
};

class ProgramConfig
{
public:
    // `config` is the program's layered configuration (its application's
    // config()); it must outlive this object, and only this object adds files to
    // it. `programName` names the files: "<programName>.xml" and
    // "<programName>.dynamic.xml". `defaultProgramText` is written as the
    // program's file when it is missing. `others` are read and written with
    // the program's own files.
    ProgramConfig(Poco::Util::LayeredConfiguration& config, std::string programName,
                  std::string defaultProgramText, bool withDynamicLayer, OtherProgramFiles others = {});

    // The executable's directory when it holds either file; otherwise the
    // configuration directory of `installPaths`, where the missing default files
    // are first written when it holds neither and it is this account's own (see
    // mayWriteDefaultFilesIn). Throws Poco::FileNotFoundException when either
    // file is still missing there. Then applies the configuration's path
    // overrides to `installPaths` and records getConfigDirectory() as its
    // configuration directory.
    void load(const std::string& executableDirectory, InstallPaths& installPaths);

    // One directory: quarn-common.xml and the secret's file, then the other
    // program's files, then the program's file, each when present; when any
    // was there and the program has one, the dynamic layer (created empty when
    // missing). False, and nothing added, when none is there. A program without
    // a dynamic layer never looks at a dynamic file.
    // Throws Poco::FileAccessDeniedException, saying what fixes it, for a file
    // of another account than root or this one, or one that cannot be read (see
    // requireTrustedConfigFile).
    bool loadFromDirectory(const std::string& directory);

    // Creates the directory and writes quarn-common.xml, the program's file and
    // the other program's files into it, each only when missing.
    void writeDefaults(const std::string& directory) const;

    // Loads an XML file and adds it as the next layer: searched after every layer
    // this object added before it. POCO's exceptions pass (a malformed file).
    Poco::AutoPtr<Poco::Util::XMLConfiguration> addFileLayer(const std::string& path, bool writeable);
    // Opens the file, or starts it empty when missing (created at once only in a
    // folder of this account's own, otherwise by the first save), and adds it
    // as the next, writeable layer; it becomes the dynamic layer. A file at the
    // path that is not trusted is not read: the layer starts empty, and why is
    // kept (getSkippedFiles).
    Poco::AutoPtr<Poco::Util::XMLConfiguration> addDynamicLayer(const std::string& path);

    // Removes every layer this object added from the configuration and forgets
    // what it loaded, so that a new load starts afresh.
    void removeLayers();

    // The directory of the loaded program file (or of quarn-common.xml when
    // only that was there); empty when neither was found.
    const std::string& getConfigDirectory() const { return configDirectory; }
    // The loaded program file's path and layer; empty and null when it was not found.
    const std::string& getProgramConfigPath() const { return programConfigPath; }
    Poco::AutoPtr<Poco::Util::XMLConfiguration> getProgramConfig() const { return programLayer; }
    // The loaded quarn-common.xml's path and layer; empty and null when it was not found.
    const std::string& getCommonConfigPath() const { return commonConfigPath; }
    Poco::AutoPtr<Poco::Util::XMLConfiguration> getCommonConfig() const { return commonLayer; }
    // The cluster secret's file and layer; empty and null when it was not read.
    const std::string& getSecretConfigPath() const { return secretConfigPath; }
    Poco::AutoPtr<Poco::Util::XMLConfiguration> getSecretConfig() const { return secretLayer; }
    // The dynamic layer; null until one was added.
    Poco::AutoPtr<Poco::Util::XMLConfiguration> getDynamicConfig() const { return dynamicConfig; }
    const std::string& getDynamicConfigPath() const { return dynamicConfigPath; }
    // Saves the dynamic layer to its path (see saveConfiguration); false when
    // there is none or the save failed.
    bool saveDynamicConfig() const;

    // Why an optional file was left out, one text each, for the program to log
    // once its log is set up.
    const std::vector<std::string>& getSkippedFiles() const { return skippedFiles; }

    // The directory of the running executable ("application.path" of POCO's
    // application configuration); empty when unknown.
    static std::string executableDirectory(const Poco::Util::AbstractConfiguration& config);

private:
    std::string fileIn(const std::string& directory, const std::string& extension) const;
    // Adds the cluster secret's file as a layer when this account may read it
    // and trusts it.
    void addSecretLayer(const std::string& path);
    // Why the file at the path is not read; empty when it is trusted or missing.
    static std::string untrustedReason(const std::string& path);

    Poco::Util::LayeredConfiguration& config;
    const std::string programName;
    const std::string defaultProgramText;
    const bool withDynamicLayer;
    const OtherProgramFiles others;
    // Every layer added, so that removeLayers can take them out again.
    std::vector<Poco::AutoPtr<Poco::Util::XMLConfiguration>> addedLayers;
    // The priority of the next layer. POCO searches layers of equal priority
    // newest first, so each layer gets a priority of its own, in order.
    int nextPriority = 0;
    std::string configDirectory;
    std::string programConfigPath;
    Poco::AutoPtr<Poco::Util::XMLConfiguration> programLayer;
    std::string commonConfigPath;
    Poco::AutoPtr<Poco::Util::XMLConfiguration> commonLayer;
    std::string secretConfigPath;
    Poco::AutoPtr<Poco::Util::XMLConfiguration> secretLayer;
    Poco::AutoPtr<Poco::Util::XMLConfiguration> dynamicConfig;
    std::string dynamicConfigPath;
    std::vector<std::string> skippedFiles;
};
} // namespace Quarn::Utils

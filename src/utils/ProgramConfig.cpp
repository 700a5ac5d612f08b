#include "utils/ProgramConfig.h"

#include "platform/FileSystem.h"
#include "utils/Config.h"
#include "utils/ConfigFileTrust.h"
#include "utils/ConfigKeys.h"
#include "utils/ConfigSave.h"
#include "utils/File.h"
#include "utils/FoundationTexts.h"
#include "utils/ProgramTexts.h"

#include <Poco/File.h>
#include <Poco/Path.h>

namespace Quarn::Utils
{
namespace
{
constexpr const char* kRootElement = "config";

std::string inDirectory(const std::string& directory, const std::string& fileName)
{
    Poco::Path path(Poco::Path::forDirectory(directory));
    path.setFileName(fileName);
    return path.toString();
}
} // namespace

ProgramConfig::ProgramConfig(Poco::Util::LayeredConfiguration& layered, std::string program,
                             std::string defaultText, bool dynamicLayer, OtherProgramFiles otherFiles)
    : config(layered), programName(std::move(program)), defaultProgramText(std::move(defaultText)),
      withDynamicLayer(dynamicLayer), others(std::move(otherFiles))
{
}

void ProgramConfig::load(const std::string& executableDirectory, InstallPaths& installPaths)
{
    if (!loadFromDirectory(executableDirectory))
    {
        // Another program may have written the common file already: the files
        // missing here are written whatever the others' state (never replacing
        // one), but only into a folder of this account. In a folder others
        // read (the installed layout) the install writes them, and one missing
        // is an error that says so.
        const std::string directory = installPaths.getInstallDataConfigPath();
        if (mayWriteDefaultFilesIn(directory))
            writeDefaults(directory);
        requireConfigFilePresent(inDirectory(directory, Texts::COMMON_CONFIG_FILE_NAME));
        requireConfigFilePresent(fileIn(directory, ProgramTexts::kConfigFileExtension));
        loadFromDirectory(directory);
    }
    installPaths.applyConfig(config);
    installPaths.setInstallDataConfigPath(configDirectory);
}

bool ProgramConfig::loadFromDirectory(const std::string& directory)
{
    if (directory.empty())
        return false;
    bool loaded = false;
    const std::string commonFile = inDirectory(directory, Texts::COMMON_CONFIG_FILE_NAME);
    const std::string programFile = fileIn(directory, ProgramTexts::kConfigFileExtension);
    for (const std::string& file : {commonFile, programFile})
        requireTrustedConfigFile(file);
    if (Poco::File(commonFile).exists())
    {
        commonLayer = addFileLayer(commonFile, false);
        commonConfigPath = commonFile;
        configDirectory = Poco::Path(commonFile).parent().toString();
        loaded = true;
        addSecretLayer(inDirectory(directory, Texts::CLUSTER_SECRET_CONFIG_FILE_NAME));
    }
    if (others.addLayers && others.addLayers(directory, loaded))
        loaded = true;
    if (Poco::File(programFile).exists())
    {
        programLayer = addFileLayer(programFile, false);
        programConfigPath = programFile;
        configDirectory = Poco::Path(programFile).parent().toString();
        loaded = true;
    }
    if (loaded && withDynamicLayer)
        addDynamicLayer(fileIn(directory, ProgramTexts::kDynamicConfigFileExtension));
    return loaded;
}

void ProgramConfig::addSecretLayer(const std::string& path)
{
    // Readable by the services' account and root only: a developer's program
    // goes on without it (none of theirs needs the secret).
    if (!Poco::File(path).exists() || Platform::readAccessError(path) != 0)
        return;
    if (const std::string why = untrustedReason(path); !why.empty())
        skippedFiles.push_back(why);
    else
    {
        secretLayer = addFileLayer(path, false);
        secretConfigPath = path;
    }
}

std::string ProgramConfig::untrustedReason(const std::string& path)
{
    try
    {
        requireTrustedConfigFile(path);
    }
    catch (const Poco::Exception& e)
    {
        return e.message();
    }
    return std::string();
}

void ProgramConfig::writeDefaults(const std::string& directory) const
{
    createDirectories(directory);
    writeDefaultCommonConfig(Poco::File(inDirectory(directory, Texts::COMMON_CONFIG_FILE_NAME)));
    writeNewFile(Poco::File(fileIn(directory, ProgramTexts::kConfigFileExtension)), defaultProgramText);
    if (others.writeDefaults)
        others.writeDefaults(directory);
}

void ProgramConfig::removeLayers()
{
    for (const Poco::AutoPtr<Poco::Util::XMLConfiguration>& layer : addedLayers)
        config.removeConfiguration(layer);
    addedLayers.clear();
    nextPriority = 0;
    configDirectory.clear();
    programConfigPath.clear();
    programLayer = nullptr;
    commonConfigPath.clear();
    commonLayer = nullptr;
    secretConfigPath.clear();
    secretLayer = nullptr;
    dynamicConfig = nullptr;
    dynamicConfigPath.clear();
    skippedFiles.clear();
}

Poco::AutoPtr<Poco::Util::XMLConfiguration> ProgramConfig::addFileLayer(const std::string& path,
                                                                        bool writeable)
{
    Poco::AutoPtr<Poco::Util::XMLConfiguration> layer(new Poco::Util::XMLConfiguration(path));
    config.add(layer, nextPriority++, writeable);
    addedLayers.push_back(layer);
    return layer;
}

Poco::AutoPtr<Poco::Util::XMLConfiguration> ProgramConfig::addDynamicLayer(const std::string& path)
{
    Poco::AutoPtr<Poco::Util::XMLConfiguration> layer;
    // A file another account put at its name is not this program's: it goes
    // on without it, as without a file (and saves fail rather than write it).
    const std::string why = untrustedReason(path);
    if (!why.empty())
        skippedFiles.push_back(why);
    if (why.empty() && Poco::File(path).exists())
    {
        layer = new Poco::Util::XMLConfiguration(path);
    }
    else
    {
        layer = new Poco::Util::XMLConfiguration;
        layer->loadEmpty(kRootElement);
        // In a folder that others read the file is made only by a save of
        // the program whose file it is (the agent's uuid).
        if (why.empty() && mayWriteDefaultFilesIn(Poco::Path(path).parent().toString()))
            saveConfiguration(*layer, path);
    }
    config.add(layer, nextPriority++, true);
    addedLayers.push_back(layer);
    dynamicConfig = layer;
    dynamicConfigPath = path;
    return layer;
}

bool ProgramConfig::saveDynamicConfig() const
{
    return !dynamicConfig.isNull() && saveConfiguration(*dynamicConfig, dynamicConfigPath);
}

std::string ProgramConfig::executableDirectory(const Poco::Util::AbstractConfiguration& config)
{
    const std::string executable = config.getString(ConfigKeys::kApplicationPath, "");
    if (executable.empty())
        return std::string();
    return Poco::Path(executable).parent().toString();
}

std::string ProgramConfig::fileIn(const std::string& directory, const std::string& extension) const
{
    return inDirectory(directory, programName + extension);
}
} // namespace Quarn::Utils

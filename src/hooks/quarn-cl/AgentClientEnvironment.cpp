// The agent client's local information: the build's toolset read from the
// process environment, and the agent's work directory from its configuration.

#include "hooks/quarn-cl/AgentClient.h"
#include "hooks/quarn-cl/BuildPreProcTask.h"
#include "hooks/quarn-cl/Builder.h"
#include "hooks/quarn-cl/HookTexts.h"
#include "hooks/quarn-cl/SubmitJobRunnable.h"
#include "platform/ParentProcess.h"
#include "utils/Build/BuildJobItemMSVSCPP.h"
#include "utils/Build/BuildJobItemMSVSCPPpreProc.h"
#include "utils/Build/BuilderUtils.h"
#include "utils/Config.h"
#include "utils/EnvironmentVarsManager.h"
#include "utils/File.h"
#include "utils/Logging.h"
#include "utils/Messages/MsgConnect.h"
#include "utils/Messages/MsgConnectResponse.h"
#include "utils/Messages/MsgCreator.h"
#include "utils/OsVersion.h"
#include "utils/ProgramVersion.h"
#include "utils/Socket.h"
#include "utils/SocketConstants.h"
#include "utils/SocketDeadline.h"
#include "utils/StringUtils.h"
#include <Poco/AutoPtr.h>
#include <Poco/Bugcheck.h>
#include <Poco/Environment.h>
#include <Poco/File.h>
#include <Poco/Format.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Path.h>
#include <Poco/Thread.h>
#include <Poco/Util/XMLConfiguration.h>
#include <algorithm>
#include <typeinfo>

namespace Quarn::Hook
{
namespace
{
// The parts of a ";"-separated list, trimmed, empty ones dropped, with "\" made "/".
std::vector<std::string> splitPathList(const std::string& text)
{
    std::vector<std::string> parts;
    Utils::splitString(text, ";", Utils::SPLIT_IGNORE_EMPTY | Utils::SPLIT_TRIM, parts);
    // Backslashes become "/" so that the markers below, written with "/", match paths written with
    // either separator.
    for (std::string& part : parts)
        Utils::replaceAllInPlace(part, "\\", "/");
    return parts;
}

// The text between `marker` and the next "/" after it; empty when there is none.
std::string textAfter(const std::string& part, const std::string& marker)
{
    const std::string::size_type found = part.find(marker);
    if (found == std::string::npos)
        return std::string();
    // textAfter("C:/VS/VC/Tools/MSVC/X/include", "/VC/Tools/MSVC/") starts after the marker and
    // returns "X"; ".../VC/Tools/MSVC/X" with no later "/" returns empty.
    const std::string::size_type start = found + marker.size();
    const std::string::size_type end = part.find('/', start);
    return end == std::string::npos ? std::string() : part.substr(start, end - start);
}
} // namespace

Utils::Build::Toolset AgentClient::detectBuildEnvironment(const Utils::EnvironmentVars& variables)
{
    Utils::Build::Toolset toolset;
    std::string& visualStudioVersion = toolset.visualStudioVersion;
    std::string& targetArchitecture = toolset.targetArchitecture;
    std::string& vcToolsVersion = toolset.vcToolsVersion;
    std::string& windowsSDKVersion = toolset.windowsSDKVersion;
    // The Visual Studio version is the only variable that must be present; every other value falls
    // back to a default or stays empty.
    if (!variables.has(Texts::ENV_VISUAL_STUDIO_VERSION))
        throw Poco::NotFoundException(Texts::ENV_VISUAL_STUDIO_VERSION);
    visualStudioVersion = variables.at(Texts::ENV_VISUAL_STUDIO_VERSION);
    toolset.visualStudioName =
        Builder::instance().getBuildEnvironmentManager()->getChannelIdFromVersion(visualStudioVersion);

    // The command name's text after its last "_" gives the architecture, so "cl_x64" gives "x64";
    // without a "_" the environment decides, and "x86" is the default.
    const std::string::size_type underscore = commandName.rfind('_');
    if (underscore != std::string::npos)
        targetArchitecture = commandName.substr(underscore + 1);
    else
        targetArchitecture = variables.get(Texts::ENV_TARGET_ARCH, "x86");

    vcToolsVersion = variables.get(Texts::ENV_VC_TOOLS_VERSION, "");
    if (vcToolsVersion.empty())
    {
        // The first INCLUDE part that holds the MSVC tools marker with a folder after it sets the
        // VC tools version.
        for (const std::string& part : splitPathList(variables.get(Texts::ENV_INCLUDE, "")))
        {
            vcToolsVersion = textAfter(part, "/VC/Tools/MSVC/");
            if (!vcToolsVersion.empty())
                break;
        }
    }
    if (vcToolsVersion.empty())
    {
        // Only a PATH part under the "Microsoft Visual Studio 14.0/VC/bin" directory is tried; its
        // cl.exe's file version becomes the VC tools version, and a missing file or an unread
        // version moves on to the next part.
        for (const std::string& part : splitPathList(variables.get(Texts::ENV_PATH, "")))
        {
            if (part.find("/Microsoft Visual Studio 14.0/VC/bin") == std::string::npos)
                continue;
            // Made a directory path first, so setFileName appends "cl.exe" instead of replacing
            // the last folder of the PATH part.
            Poco::Path clExe(Poco::Path::forDirectory(part));
            clExe.setFileName("cl.exe");
            if (Poco::File(clExe).exists() && Utils::getFileVersion(clExe.toString(), vcToolsVersion))
                break;
        }
    }

    // Backslashes are removed from the variable's value, so "X\" becomes "X".
    windowsSDKVersion = Utils::replaceAll(variables.get(Texts::ENV_WINDOWS_SDK_VERSION, ""), "\\", "");
    if (windowsSDKVersion.empty())
    {
        const unsigned major = Utils::getOsVersion().major;
        // The running OS's major version picks the Windows Kits folder; both spellings of
        // "include" are tried because find matches case exactly.
        const std::string lower = Poco::format("/Windows Kits/%u/include/", major);
        const std::string upper = Poco::format("/Windows Kits/%u/Include/", major);
        // Unlike the VC tools loop this one does not break, so the last matching INCLUDE part sets
        // the SDK version.
        for (const std::string& part : splitPathList(variables.get(Texts::ENV_INCLUDE, "")))
        {
            std::string found = textAfter(part, lower);
            if (found.empty())
                found = textAfter(part, upper);
            if (!found.empty())
                windowsSDKVersion = found;
        }
    }
    QUARN_LOG_DEBUG(Texts::DETECTED_ENVIRONMENT, commandName, targetArchitecture, vcToolsVersion,
                    windowsSDKVersion);
    return toolset;
}

std::string AgentClient::getAgentTemporaryWorkPath()
{
    // An empty configured data path falls back to the path that the default install paths derive
    // from the same config.
    std::string directory = installPaths.getInstallDataConfigPath();
    if (directory.empty())
    {
        // Never the current (project) directory: the installation's configuration.
        Utils::InstallPaths defaults;
        defaults.applyConfig(config);
        directory = defaults.getInstallDataConfigPath();
    }
    // The agent's configured temporary work path, used whenever the agent configuration file is
    // absent, unreadable or lacks the key.
    std::string workPath = installPaths.getInstallDataWorkTempPath();
    Poco::Path agentConfig(Poco::Path::forDirectory(directory));
    agentConfig.setFileName("quarn-agent.xml");
    if (!Poco::File(agentConfig).exists())
        return workPath;
    try
    {
        Poco::AutoPtr<Poco::Util::XMLConfiguration> agentConfiguration(
            new Poco::Util::XMLConfiguration(agentConfig.toString()));
        // getString returns workPath when the key is absent from an otherwise readable file.
        return agentConfiguration->getString(Texts::KEY_BUILDER_TEMPORARY_WORK_PATH, workPath);
    }
    catch (const Poco::Exception& e)
    {
        // A file that fails to load or parse is logged under the key's name, and the default path
        // is still returned.
        Utils::logConfigError(Texts::KEY_BUILDER_TEMPORARY_WORK_PATH, e);
        return workPath;
    }
}
} // namespace Quarn::Hook

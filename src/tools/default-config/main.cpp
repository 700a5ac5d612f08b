// quarn-default-config <configuration directory>
//
// Writes every default configuration file the programs read into the
// directory, each only when no such file is there (an existing file is never
// replaced): quarn-cluster-secret.xml (the cluster secret, mode 0600: only the
// services' account and root read it), quarn-common.xml without the secret
// (mode 0640, read by the developers' hooks too), quarn-agent.xml,
// quarn-scheduler.xml, quarn-monitor.xml, quarn-cl.xml, and the agent's
// quarn-agent.dynamic.xml, empty, so that it exists before the agent's first
// start in a folder where the agent may create no name. A quarn-common.xml of
// an older installation that still holds the secret gives it to the missing
// secret's file and loses it. The install then gives the files their owners.
// Exit code 0 when every file is there afterwards, 1 otherwise, 64 on a wrong
// command line.

#include "utils/DefaultConfigTexts.h"
#include "utils/File.h"
#include "utils/FoundationTexts.h"

#include <Poco/File.h>
#include <Poco/Path.h>

#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace
{
constexpr int kConfigFileMode = Quarn::Utils::SECRET_FILE_MODE;
constexpr const char* kEmptyDynamicText = "<config/>\n";
constexpr int kSecretFileMode = 0600;

// The secret's element of a common file, with the comment above it in the default text.
const std::regex kSecretElement(R"((\s*<!--(?:(?!-->)[^])*cluster_secret_key(?:(?!-->)[^])*-->)?)"
                                R"(\s*<cluster_secret_key>([^<]*)</cluster_secret_key>)");

std::string inDirectory(const std::string& directory, const std::string& name)
{
    Poco::Path path(Poco::Path::forDirectory(directory));
    path.setFileName(name);
    return path.toString();
}

std::string readText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string secretFileText(const std::string& secret)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!--\n"
           "  The cluster secret, with which the agents and the scheduler of a cluster prove themselves to\n"
           "  each other. Readable by root and the service account quarn only: the hooks of this machine "
           "are\n"
           "  admitted by their accounts. It is strongly recommended to change the default one.\n"
           "-->\n"
           "<config>\n"
           "    <cluster_secret_key>" +
           secret +
           "</cluster_secret_key>\n"
           "</config>\n";
}

// The secret's file and a common file without the secret: taken from an
// existing common file when it holds one, else the defaults. False when a
// file could not be written.
bool writeSecretApart(const std::string& directory)
{
    namespace Utils = Quarn::Utils;
    const std::string commonPath = inDirectory(directory, Utils::Texts::COMMON_CONFIG_FILE_NAME);
    const std::string secretPath = inDirectory(directory, Utils::Texts::CLUSTER_SECRET_CONFIG_FILE_NAME);
    const bool commonExists = Poco::File(commonPath).exists();
    const std::string common = commonExists ? readText(commonPath) : Utils::defaultCommonConfigText();
    std::smatch found;
    const bool holdsSecret = std::regex_search(common, found, kSecretElement);
    if (!Poco::File(secretPath).exists())
    {
        const std::string secret = holdsSecret ? found[2].str() : Utils::DEFAULT_CLUSTER_SECRET_KEY;
        Utils::writeNewFile(Poco::File(secretPath), secretFileText(secret), kSecretFileMode);
        if (!Poco::File(secretPath).exists())
            return false;
    }
    if (commonExists && !holdsSecret)
        return true;
    const std::string withoutSecret = std::regex_replace(common, kSecretElement, "");
    if (!commonExists)
        return Utils::writeNewFile(Poco::File(commonPath), withoutSecret, Utils::SECRET_FILE_MODE);
    std::ofstream out(commonPath, std::ios::binary | std::ios::trunc);
    out << withoutSecret;
    return static_cast<bool>(out);
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: quarn-default-config <configuration directory>\n";
        return 64;
    }
    namespace Utils = Quarn::Utils;
    int result = writeSecretApart(argv[1]) ? 0 : 1;
    const std::vector<std::pair<std::string, std::string>> files = {
        {Utils::Texts::AGENT_CONFIG_FILE_NAME, Utils::defaultAgentConfigText()},
        {Utils::Texts::SCHEDULER_CONFIG_FILE_NAME, Utils::defaultSchedulerConfigText()},
        {Utils::Texts::MONITOR_CONFIG_FILE_NAME, Utils::defaultMonitorConfigText()},
        {Utils::Texts::HOOK_CONFIG_FILE_NAME, Utils::defaultHookConfigText()},
        {Utils::Texts::AGENT_DYNAMIC_CONFIG_FILE_NAME, kEmptyDynamicText},
    };
    for (const auto& [name, text] : files)
    {
        Poco::Path path(Poco::Path::forDirectory(argv[1]));
        path.setFileName(name);
        const Poco::File file(path.toString());
        Utils::writeNewFile(file, text, kConfigFileMode);
        if (!file.exists())
        {
            std::cerr << "quarn-default-config: cannot write " << file.path() << "\n";
            result = 1;
        }
    }
    return result;
}

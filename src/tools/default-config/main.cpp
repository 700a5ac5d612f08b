// quarn-default-config <configuration directory>
//
// Writes every default configuration file the programs read into the
// directory, each only when no such file is there (an existing file is never
// replaced): quarn-common.xml (which holds the cluster secret),
// quarn-agent.xml, quarn-scheduler.xml, quarn-monitor.xml, quarn-cl.xml, and
// the agent's quarn-agent.dynamic.xml, empty, so that no other account takes
// its name before the agent's first start. Each is written with mode 0640; the
// install then gives them their owners. Exit code 0 when every file is there
// afterwards, 1 otherwise, 64 on a wrong command line.

#include "utils/DefaultConfigTexts.h"
#include "utils/File.h"
#include "utils/FoundationTexts.h"

#include <Poco/File.h>
#include <Poco/Path.h>

#include <iostream>
#include <string>
#include <utility>
#include <vector>

namespace
{
constexpr int kConfigFileMode = Quarn::Utils::SECRET_FILE_MODE;
constexpr const char* kEmptyDynamicText = "<config/>\n";
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: quarn-default-config <configuration directory>\n";
        return 64;
    }
    namespace Utils = Quarn::Utils;
    const std::vector<std::pair<std::string, std::string>> files = {
        {Utils::Texts::COMMON_CONFIG_FILE_NAME, Utils::defaultCommonConfigText()},
        {Utils::Texts::AGENT_CONFIG_FILE_NAME, Utils::defaultAgentConfigText()},
        {Utils::Texts::SCHEDULER_CONFIG_FILE_NAME, Utils::defaultSchedulerConfigText()},
        {Utils::Texts::MONITOR_CONFIG_FILE_NAME, Utils::defaultMonitorConfigText()},
        {Utils::Texts::HOOK_CONFIG_FILE_NAME, Utils::defaultHookConfigText()},
        {Utils::Texts::AGENT_DYNAMIC_CONFIG_FILE_NAME, kEmptyDynamicText},
    };
    int result = 0;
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

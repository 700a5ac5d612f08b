#include "utils/EnvironmentVarsManager.h"

#include "platform/EnvironmentBlock.h"
#include "utils/File.h"

#include <Poco/Environment.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/String.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Quarn::Utils
{
namespace
{
Poco::Logger& logger()
{
    return Poco::Logger::get("EnvironmentVars");
}

// Splits a "NAME=value" line of a file: blanks around the name and the value go,
// an empty name part before the first "=" is skipped (as for "=C:=C:\dir"), and
// the value is everything after the "=" that ends the name. False when the line
// has no name or no value.
bool splitFileLine(const std::string& line, std::string& name, std::string& value)
{
    std::string::size_type start = 0;
    for (;;)
    {
        std::string::size_type equals = line.find('=', start);
        if (equals == std::string::npos)
            return false;
        name = Poco::trim(line.substr(start, equals - start));
        if (!name.empty())
        {
            value = Poco::trim(line.substr(equals + 1));
            return !value.empty();
        }
        start = equals + 1;
    }
}
} // namespace

EnvironmentVarsManager::EnvironmentVarsManager(const EnvironmentVars::VarMap& vars) : environmentVars(vars) {}

void EnvironmentVarsManager::setEnvironmentVars(const EnvironmentVars::VarMap& vars)
{
    environmentVars.setVars(vars);
}

void EnvironmentVarsManager::setEnvironmentVars(const EnvironmentVars& vars)
{
    environmentVars.setVars(vars.getVars());
}

bool EnvironmentVarsManager::loadFile(const std::string& path)
{
    filePath = path;
    if (path.empty() || !Poco::File(path).exists() || !readLines(path, lines))
        return false;

    auto& vars = environmentVars.getVars();
    for (const auto& line : lines)
    {
        std::string name, value;
        if (!splitFileLine(line, name, value))
            continue;
        vars.emplace(name, value);
        poco_debug_f2(logger(), "File Env Vars are %s=%s", name, maskedEnvironmentValue(name, value));
    }
    return true;
}

void EnvironmentVarsManager::loadProcessEnvironment()
{
    readProcessEnvironment();
}

bool EnvironmentVarsManager::saveFile(const std::string& path)
{
    filePath = path;
    std::string text;
    for (const auto& [name, value] : environmentVars.getVars())
        text += name + "=" + value + "\r\n";

    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    ::fchmod(fd, 0600);
    const char* data = text.data();
    size_t left = text.size();
    while (left > 0)
    {
        ssize_t written = ::write(fd, data, left);
        if (written <= 0)
            break;
        data += written;
        left -= static_cast<size_t>(written);
    }
    const bool closed = ::close(fd) == 0;
    return left == 0 && closed;
}

void EnvironmentVarsManager::applyToProcess()
{
    for (const auto& [name, value] : environmentVars.getVars())
        Poco::Environment::set(name, value);
}

EnvironmentVars& EnvironmentVarsManager::getEnvironmentVars()
{
    return environmentVars;
}

bool EnvironmentVarsManager::readProcessEnvironment()
{
    auto& vars = environmentVars.getVars();
    for (const auto& entry : Platform::readEnvironmentBlock())
    {
        auto equals = entry.find('=');
        std::string name = entry.substr(0, equals);
        std::string value = equals == std::string::npos ? std::string() : entry.substr(equals + 1);
        vars[name] = value;
        poco_trace_f2(logger(), "Process Env Vars are %s=%s", name, maskedEnvironmentValue(name, value));
    }
    return true;
}
} // namespace Quarn::Utils

/*
 * Collects environment variables from a NAME=value file and from the process's environment block
 * into one EnvironmentVars set. It can write that set back to a file or apply it to the running
 * process. Loading order decides conflicts: loadFile keeps a value already present, while the
 * process environment overwrites. So whichever source wins depends on which load ran first for
 * loadFile, and the process always wins over an earlier file load.
 */
#include "utils/EnvironmentVarsManager.h"

#include "platform/EnvironmentBlock.h"
#include "utils/File.h"
#include "utils/Logging.h"

#include <Poco/Environment.h>
#include <Poco/File.h>
#include <Poco/String.h>

namespace Quarn::Utils
{
namespace
{
// Splits a "NAME=value" line of a file: blanks around the name and the value go,
// an empty name part before the first "=" is skipped (as for "=C:=C:\dir"), and
// the value is everything after the "=" that ends the name. False when the line
// has no name or no value.
bool splitFileLine(const std::string& line, std::string& name, std::string& value)
{
    std::string::size_type start = 0;
    for (;;)
    {
        // For the line "=C:=C:\dir", the first "=" gives an empty name, so the search restarts
        // after it. The next "=" yields the name "C:" and the value "C:\dir".
        std::string::size_type equals = line.find('=', start);
        if (equals == std::string::npos)
            return false;
        name = Poco::trim(line.substr(start, equals - start));
        if (!name.empty())
        {
            value = Poco::trim(line.substr(equals + 1));
            // A line such as "NAME=" or "NAME=   " is rejected, because the trimmed value is
            // empty.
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
    // The path is recorded before any check, so it changes even when loading fails.
    filePath = path;
    if (path.empty() || !Poco::File(path).exists() || !readLines(path, lines))
        return false;

    auto& vars = environmentVars.getVars();
    for (const auto& line : lines)
    {
        std::string name, value;
        if (!splitFileLine(line, name, value))
            continue;
        // emplace leaves an existing entry untouched, so the first occurrence of a duplicate name
        // in the file wins.
        vars.emplace(name, value);
        QUARN_LOG_DEBUG("File Env Vars are %s=%s", name, maskedEnvironmentValue(name, value));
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
    // The whole set is written in one step, with mode 0600, replacing any earlier file at the
    // path.
    return replaceFile(path, fileText(), 0600);
}

std::string EnvironmentVarsManager::fileText() const
{
    std::string text;
    for (const auto& [name, value] : environmentVars.getVars())
        text += name + "=" + value + "\r\n";
    return text;
}

void EnvironmentVarsManager::applyToProcess()
{
    // Every variable of the set is written into the current process, including those that were
    // read from it.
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
        // An entry without "=" keeps its whole text as the name and gets an empty value. An entry
        // such as "=C:=C:\dir" gets an empty name and the value "C:=C:\dir".
        vars[name] = value;
        QUARN_LOG_TRACE("Process Env Vars are %s=%s", name, maskedEnvironmentValue(name, value));
    }
    // Always true: nothing here reports a failure.
    return true;
}
} // namespace Quarn::Utils

#pragma once

#include "utils/EnvironmentVars.h"

#include <string>
#include <vector>

namespace Quarn::Utils
{
// Moves a set of environment variables between a file of NAME=value lines (CR LF
// ended), the environment block of this process and this process's environment.
class EnvironmentVarsManager
{
public:
    EnvironmentVarsManager() = default;
    explicit EnvironmentVarsManager(const EnvironmentVars::VarMap& vars);
    virtual ~EnvironmentVarsManager() = default;

    virtual void setEnvironmentVars(const EnvironmentVars::VarMap& vars);
    virtual void setEnvironmentVars(const EnvironmentVars& vars);
    // Appends the file's lines to those read before and adds every variable of
    // all of them that is not in the set yet (the first occurrence of a name wins).
    // False when the file does not exist (an empty path names none) or cannot be read.
    virtual bool loadFile(const std::string& path);
    virtual void loadProcessEnvironment();
    // Writes the set in name order; the file is created with owner-only access,
    // since build environments can hold secrets. False when the file cannot be
    // created or not all of it was written.
    virtual bool saveFile(const std::string& path);
    // What saveFile writes: a "name=value" line for each variable.
    std::string fileText() const;
    // Sets every variable in this process; the first failure is thrown.
    virtual void applyToProcess();
    virtual EnvironmentVars& getEnvironmentVars();
    // Reads this process's environment into the set (a process value replaces
    // the set's value of that name).
    virtual bool readProcessEnvironment();

    const std::string& getFilePath() const { return filePath; }

private:
    std::string filePath;
    std::vector<std::string> lines;
    EnvironmentVars environmentVars;
};
} // namespace Quarn::Utils

/*
 * Stores environment variables as a name-to-value map behind virtual accessors. It also supplies a
 * helper that masks the values of secret-looking names before they are logged.
 */
#include "utils/EnvironmentVars.h"

#include <cctype>

namespace Quarn::Utils
{
EnvironmentVars::EnvironmentVars(const VarMap& varsValue) : vars(varsValue) {}

EnvironmentVars::VarMap& EnvironmentVars::getVars()
{
    return vars;
}

const EnvironmentVars::VarMap& EnvironmentVars::getVars() const
{
    return vars;
}

bool EnvironmentVars::has(const std::string& name) const
{
    return vars.find(name) != vars.end();
}

std::string EnvironmentVars::get(const std::string& name, const std::string& defaultValue) const
{
    auto it = vars.find(name);
    return it == vars.end() ? defaultValue : it->second;
}

const std::string& EnvironmentVars::at(const std::string& name) const
{
    return vars.at(name);
}

void EnvironmentVars::setVars(const VarMap& newVars)
{
    // setVars(getVars()) passes the stored map itself; the address check skips that pointless
    // copy.
    if (&newVars != &vars)
        vars = newVars;
}
} // namespace Quarn::Utils

namespace Quarn::Utils
{
std::string maskedEnvironmentValue(const std::string& name, const std::string& value)
{
    // A name matches a word by plain substring after upper-casing. For example, "github_token"
    // becomes "GITHUB_TOKEN" and is masked. "KEYBOARD_LAYOUT" is masked too, because it contains
    // KEY.
    static const char* const secretWords[] = {"TOKEN", "SECRET",     "PASSWORD", "PASSWD",
                                              "KEY",   "CREDENTIAL", "AUTH"};
    std::string upper = name;
    // The cast to unsigned char keeps std::toupper defined for bytes above 127.
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const char* word : secretWords)
        if (upper.find(word) != std::string::npos)
            return "***";
    return value;
}
} // namespace Quarn::Utils

#pragma once

#include <map>
#include <string>

namespace Quarn::Utils
{
// A set of environment variables: name to value, ordered byte-wise by name.
class EnvironmentVars
{
public:
    using VarMap = std::map<std::string, std::string>;

    EnvironmentVars() = default;
    explicit EnvironmentVars(const VarMap& vars);
    EnvironmentVars(const EnvironmentVars& other) = default;
    EnvironmentVars& operator=(const EnvironmentVars& other) = default;
    virtual ~EnvironmentVars() = default;

    virtual VarMap& getVars();
    virtual const VarMap& getVars() const;
    virtual bool has(const std::string& name) const;
    virtual std::string get(const std::string& name, const std::string& defaultValue) const;
    // Throws std::out_of_range when the name is absent.
    virtual const std::string& at(const std::string& name) const;
    virtual void setVars(const VarMap& vars);

private:
    VarMap vars;
};
} // namespace Quarn::Utils

namespace Quarn::Utils
{
// The value as log lines may show it: masked ("***") when the name suggests a
// secret (it contains TOKEN, SECRET, PASSWORD, PASSWD, KEY, CREDENTIAL or AUTH,
// in any letter case), otherwise unchanged.
std::string maskedEnvironmentValue(const std::string& name, const std::string& value);
} // namespace Quarn::Utils

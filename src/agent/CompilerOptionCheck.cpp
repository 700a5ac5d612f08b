#include "agent/CompilerOptionCheck.h"

#include <string>

namespace Quarn::Agent
{
namespace
{
// Option names, written without their leading "/" or "-"; an argument that
// begins with either followed by one of them is refused (compiler options are
// case-sensitive). "Fo" and "Fd" are placed by the "/" spelling only, so their
// "-" spelling is refused too.
const char* const kOutputOrCodeOptions[] = {"Fa",
                                            "Fe",
                                            "Fm",
                                            "Fp",
                                            "FR",
                                            "Fr",
                                            "Fi",
                                            "B1",
                                            "B2",
                                            "Bx",
                                            "clang:",
                                            "Xclang",
                                            "fplugin",
                                            "fpass-plugin",
                                            "analyze:plugin",
                                            "sourceDependencies",
                                            "o"};
const char* const kDashOnlyOptions[] = {"Fo", "Fd"};
// Options that begin like "o" and name no file.
const char* const kNotOutputNames[] = {"openmp"};

bool beginsWith(const std::string& text, size_t offset, const char* prefix)
{
    return text.compare(offset, std::char_traits<char>::length(prefix), prefix) == 0;
}

bool isRefused(const std::string& arg)
{
    if (arg.empty())
        return false;
    if (arg[0] == '@')
        return true; // a response file: options this check never sees
    if (arg[0] != '/' && arg[0] != '-')
        return false;
    // "--" spellings are the same options.
    const size_t offset = arg.size() > 1 && arg[1] == '-' ? 2 : 1;
    for (const char* allowed : kNotOutputNames)
        if (beginsWith(arg, offset, allowed))
            return false;
    for (const char* option : kOutputOrCodeOptions)
        if (beginsWith(arg, offset, option))
            return true;
    if (arg[0] == '-')
        for (const char* option : kDashOnlyOptions)
            if (beginsWith(arg, offset, option))
                return true;
    return false;
}
} // namespace

std::string findDisallowedOption(const std::vector<std::string>& args)
{
    for (const std::string& arg : args)
    {
        // Arguments may arrive quoted.
        std::string bare = arg;
        if (!bare.empty() && bare.front() == '"')
            bare.erase(0, 1);
        if (isRefused(bare))
            return arg;
    }
    return std::string();
}
} // namespace Quarn::Agent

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
                                            "config",
                                            "o"};
const char* const kDashOnlyOptions[] = {"Fo", "Fd"};
// Options that begin like "o" and name no file.
const char* const kNotOutputNames[] = {"openmp"};
// Include-path and forced-include options, written without their leading "/"
// or "-"; each takes its value attached or as the next argument.
const char* const kIncludeSearchOptions[] = {"I", "FI", "external:I", "imsvc"};
// Include options whose value is always attached.
const char* const kAttachedIncludeSearchOptions[] = {"external:env:"};
// "/X" itself, which is added once.
const char* const kNoIncludePathsOption = "X";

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

// 0: not an include-search option; 1: the option with its value attached (or
// one without a value); 2: the option, whose value is the next argument.
int includeSearchArguments(const std::string& arg)
{
    if (arg.size() < 2 || (arg[0] != '/' && arg[0] != '-'))
        return 0;
    const std::string name = arg.substr(1);
    if (name == kNoIncludePathsOption)
        return 1;
    for (const char* option : kIncludeSearchOptions)
        if (beginsWith(name, 0, option))
            return name == option ? 2 : 1;
    for (const char* option : kAttachedIncludeSearchOptions)
        if (beginsWith(name, 0, option))
            return 1;
    return 0;
}
} // namespace

std::string findDisallowedOption(const std::vector<std::string>& args)
{
    for (const std::string& arg : args)
        if (isRefused(arg))
            return arg;
    return std::string();
}

std::vector<std::string> withoutIncludeSearch(const std::vector<std::string>& args)
{
    std::vector<std::string> kept;
    for (size_t index = 0; index < args.size(); ++index)
    {
        const int taken = includeSearchArguments(args[index]);
        if (taken == 0)
            kept.push_back(args[index]);
        else
            index += taken - 1;
    }
    kept.push_back(std::string("/") + kNoIncludePathsOption);
    return kept;
}
} // namespace Quarn::Agent

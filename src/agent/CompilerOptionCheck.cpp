#include "agent/CompilerOptionCheck.h"

#include "agent/IncludeDirectiveScan.h"

#include <sstream>
#include <string>

namespace Quarn::Agent
{
namespace
{
// Options known to be harmless for compiling one pre-processed file, written
// without their leading "/" or "-" (either spelling; compiler options are
// case-sensitive). Each is matched whole.
const char* const kHarmlessFlags[] = {"c",
                                      "nologo",
                                      "X",
                                      "TP",
                                      "TC",
                                      "EHsc",
                                      "EHs",
                                      "EHa",
                                      "EHs-",
                                      "EHc-",
                                      "EHr",
                                      "GR",
                                      "GR-",
                                      "GS",
                                      "GS-",
                                      "Gy",
                                      "Gy-",
                                      "GL",
                                      "GL-",
                                      "Gm",
                                      "Gm-",
                                      "Gd",
                                      "Gr",
                                      "Gz",
                                      "Gv",
                                      "GF",
                                      "GF-",
                                      "Gw",
                                      "Gw-",
                                      "GT",
                                      "Gs",
                                      "sdl",
                                      "sdl-",
                                      "permissive",
                                      "permissive-",
                                      "FC",
                                      "FS",
                                      "MD",
                                      "MDd",
                                      "MT",
                                      "MTd",
                                      "LD",
                                      "LDd",
                                      "Z7",
                                      "Zi",
                                      "ZI",
                                      "Zl",
                                      "Zs",
                                      "Za",
                                      "Ze",
                                      "J",
                                      "bigobj",
                                      "utf-8",
                                      "validate-charset",
                                      "validate-charset-",
                                      "openmp",
                                      "openmp-",
                                      "showIncludes",
                                      "analyze-",
                                      "JMC",
                                      "JMC-",
                                      "RTC1",
                                      "RTCs",
                                      "RTCu",
                                      "RTCc",
                                      "Qpar",
                                      "Qpar-",
                                      "Qspectre",
                                      "Qspectre-",
                                      "W0",
                                      "W1",
                                      "W2",
                                      "W3",
                                      "W4",
                                      "Wall",
                                      "WX",
                                      "WX-",
                                      "w",
                                      "Oi",
                                      "Oi-",
                                      "Od",
                                      "O1",
                                      "O2",
                                      "Ox",
                                      "Os",
                                      "Ot",
                                      "Oy",
                                      "Oy-",
                                      "Ob0",
                                      "Ob1",
                                      "Ob2",
                                      "Ob3",
                                      "MP",
                                      "Zo",
                                      "Zo-",
                                      "Zp",
                                      "Zp1",
                                      "Zp2",
                                      "Zp4",
                                      "Zp8",
                                      "Zp16",
                                      "external:anglebrackets",
                                      "fp:precise",
                                      "fp:fast",
                                      "fp:strict",
                                      "fp:except",
                                      "fp:except-",
                                      "guard:cf",
                                      "guard:cf-",
                                      "guard:ehcont",
                                      "guard:ehcont-"};
// Options whose attached value is a word: letters, digits and "_-+.:,".
const char* const kWordValueOptions[] = {"Zc:",
                                         "std:",
                                         "arch:",
                                         "favor:",
                                         "volatile:",
                                         "source-charset:",
                                         "execution-charset:",
                                         "diagnostics:",
                                         "errorReport:",
                                         "external:W",
                                         "Qvec-report:",
                                         "constexpr:",
                                         "MP",
                                         "Wv:"};
// Options whose attached value is a warning number.
const char* const kNumberValueOptions[] = {"wd", "we", "wo", "w1", "w2", "w3", "w4"};
// Macro definitions: the value attached or the next argument.
const char* const kMacroOptions[] = {"D", "U"};
// Output files that this agent places in its own work directory, whatever the
// value: only the "/" spelling is replaced.
const char* const kPlacedOutputOptions[] = {"/Fo", "/Fd"};
// Include-path options, written without their leading "/" or "-"; each takes
// its value attached or as the next argument. They mean nothing for
// pre-processed input and are left out before the compile.
const char* const kIncludeSearchOptions[] = {"I", "FI", "external:I", "imsvc"};
// Include options whose value is always attached.
const char* const kAttachedIncludeSearchOptions[] = {"external:env:"};
// "/X" itself, which is added once.
const char* const kNoIncludePathsOption = "X";

bool beginsWith(const std::string& text, size_t offset, const char* prefix)
{
    return text.compare(offset, std::char_traits<char>::length(prefix), prefix) == 0;
}

bool isOption(const std::string& arg)
{
    return arg.size() > 1 && (arg[0] == '/' || arg[0] == '-') && arg[1] != '-';
}

bool isWordCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '+' || c == '.' || c == ':' || c == ',';
}

bool isWord(const std::string& text, size_t offset)
{
    for (size_t index = offset; index < text.size(); ++index)
        if (!isWordCharacter(text[index]))
            return false;
    return true;
}

bool isNumber(const std::string& text, size_t offset)
{
    if (offset >= text.size())
        return false;
    for (size_t index = offset; index < text.size(); ++index)
        if (text[index] < '0' || text[index] > '9')
            return false;
    return true;
}

// A macro's definition may not make the compiler look at a file.
bool isHarmlessDefinition(const std::string& definition)
{
    std::istringstream text(definition);
    return IncludeDirectiveScan::find(text).empty();
}

// 0: not a macro option; 1: the definition attached; 2: the option, whose
// definition is the next argument. A definition that names a file counts as 0.
int macroArguments(const std::string& arg)
{
    for (const char* option : kMacroOptions)
        if (beginsWith(arg, 1, option))
            return arg.size() == 2 ? 2 : isHarmlessDefinition(arg.substr(2)) ? 1 : 0;
    return 0;
}

bool isHarmlessFlag(const std::string& arg)
{
    const std::string name = arg.substr(1);
    for (const char* flag : kHarmlessFlags)
        if (name == flag)
            return true;
    for (const char* option : kWordValueOptions)
        if (beginsWith(name, 0, option) && isWord(name, std::char_traits<char>::length(option)))
            return true;
    for (const char* option : kNumberValueOptions)
        if (beginsWith(name, 0, option) && isNumber(name, std::char_traits<char>::length(option)))
            return true;
    for (const char* option : kPlacedOutputOptions)
        if (beginsWith(arg, 0, option))
            return true;
    return false;
}

// 0: not an include-search option; 1: the option with its value attached (or
// one without a value); 2: the option, whose value is the next argument.
int includeSearchArguments(const std::string& arg)
{
    if (!isOption(arg))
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

// The count of arguments from `index` that form one allowed option; 0 when
// the argument there is not allowed.
size_t allowedArguments(const std::vector<std::string>& args, size_t index)
{
    const std::string& arg = args[index];
    if (!isOption(arg))
        return 0; // a file the compiler would read, a response file, a "--" option
    if (const int macro = macroArguments(arg))
        return macro == 1 || (index + 1 < args.size() && isHarmlessDefinition(args[index + 1])) ? macro : 0;
    if (beginsWith(arg, 1, "FI"))
        return 0; // names a file that the compiler reads whole
    if (const int search = includeSearchArguments(arg))
        return index + static_cast<size_t>(search) <= args.size() ? static_cast<size_t>(search) : 0;
    return isHarmlessFlag(arg) ? 1 : 0;
}
} // namespace

std::string findDisallowedOption(const std::vector<std::string>& args)
{
    for (size_t index = 0; index < args.size();)
    {
        const size_t taken = allowedArguments(args, index);
        if (taken == 0)
            return args[index];
        index += taken;
    }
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

/*
 * Turns a cl-style argument list into a ClangClCommand whose arguments suit clang-cl on a Linux
 * host and whose sources list the input files with forward slashes. map walks the arguments once.
 * For each one it tries, in order, a named-source option, a file whose suffix names a language, a
 * path option whose value is the next argument, and finally mapOption. mapOption rewrites /std:,
 * debug-information, path and /O options and drops those without effect. A language option for
 * every source is looked up before the walk, so it applies to sources on either side of it.
 * Anything none of these recognises is passed on unchanged, and '-' and '/' forms are treated
 * alike.
 */
#include "ClOptionMapping.h"

#include "ClStandinTexts.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>

namespace Quarn::Tools
{
namespace
{
namespace Texts = ClStandinTexts;

struct LanguageSuffix
{
    const char* suffix;
    const char* language;
};
// Matched against the lower-cased argument. A .i file counts only when a source suffix comes
// before the .i, so "a.i" is not a source.
const LanguageSuffix kLanguageSuffixes[] = {
    {".cpp", Texts::CPP_SOURCE},   {".cxx", Texts::CPP_SOURCE},   {".cc", Texts::CPP_SOURCE},
    {".cpp.i", Texts::CPP_SOURCE}, {".cxx.i", Texts::CPP_SOURCE}, {".cc.i", Texts::CPP_SOURCE},
    {".c", Texts::C_SOURCE},       {".c.i", Texts::C_SOURCE},
};

// Options that clang-cl accepts but only reports unused for a Linux target, and
// that change nothing a Linux object holds (docs/toolchain.md).
const char* const kOptionsWithoutEffect[] = {
    "/Gm-",         "/Gm",          "/permissive-", "/permissive",  "/GL",          "/GL-",
    "/external:W0", "/external:W1", "/external:W2", "/external:W3", "/external:W4",
};
const char* const kDebugInformationOptions[] = {"/Z7", "/Zi", "/ZI"};
// The options whose attached value is a path (letter case counts: /FI is a
// forced include, /Fi the pre-processed file), and of them those that may take
// the path as the next argument instead.
const char* const kPathOptions[] = {"/Fo", "/Fd", "/Fi", "/Fp", "/Fa", "/Fe", "/FI", "/I"};
// Only these two also accept their value as the following argument; the other path options need it
// attached.
const char* const kPathOptionsWithTheirValueApart[] = {"/FI", "/I"};
const char* const kObjectOption = "/Fo";
const char* const kStandardOption = "/std:";

bool endsWith(const std::string& text, const std::string& suffix)
{
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool isDirectory(const std::string& path)
{
    struct stat status;
    // stat follows links, so a link to a folder counts as a folder, and a missing path does not.
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// The option with "-" written as "/".
std::string slashed(const std::string& argument)
{
    // Callers ensure the argument is not empty, because the first character is read unchecked.
    return argument[0] == '-' ? "/" + argument.substr(1) : argument;
}

// Whether the argument is /TP or /TC (or -TP, -TC).
bool isLanguageOfEverySource(const std::string& argument)
{
    // The argument must be exactly three characters, so "/TPx" does not count.
    if (argument.size() != 3 || (argument[0] != '/' && argument[0] != '-'))
        return false;
    const std::string option = slashed(argument);
    return option == Texts::ALL_CPP || option == Texts::ALL_C;
}

template <size_t N> bool isOneOf(const std::string& option, const char* const (&options)[N])
{
    return std::find_if(std::begin(options), std::end(options),
                        [&option](const char* each) { return option == each; }) != std::end(options);
}

// The option for /Ob<digit>, or nullptr.
const char* inliningOf(char digit)
{
    // /Ob2 and /Ob3 give the same option.
    switch (digit)
    {
    case '0':
        return Texts::NO_INLINING;
    case '1':
        return Texts::INLINE_MARKED;
    case '2':
    case '3':
        return Texts::INLINE_ANY;
    default:
        return nullptr;
    }
}

// The option for one of the letters 1, 2, x, t, d, s; nullptr for another.
const char* levelOf(char letter)
{
    // Covers /O1, /Os, /O2, /Ox, /Ot and /Od. The letters 'g', 'b', 'i' and 'y' are handled by
    // mapOptimization before it falls back to this.
    switch (letter)
    {
    case '1':
    case 's':
        return Texts::OPTIMIZE_SIZE;
    case '2':
    case 'x':
    case 't':
        return Texts::OPTIMIZE_SPEED;
    case 'd':
        return Texts::NO_OPTIMIZATION;
    default:
        return nullptr;
    }
}
} // namespace

std::string ClOptionMapping::languageOf(const std::string& argument)
{
    // Lower-cased first, so "Main.CPP" counts as a C++ source. No matching suffix gives an empty
    // text.
    std::string lower = argument;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const LanguageSuffix& each : kLanguageSuffixes)
        if (endsWith(lower, each.suffix))
            return each.language;
    return std::string();
}

bool ClOptionMapping::isSource(const std::string& argument)
{
    // A leading '-' or '@' is never a source, whatever its suffix.
    if (languageOf(argument).empty() || argument[0] == '-' || argument[0] == '@')
        return false;
    if (argument[0] != '/')
        return true;
    const std::string::size_type second = argument.find('/', 1);
    // A leading '/' is ambiguous. "/Fo/tmp/a.cpp" is an option because "/Fo" is no folder, while
    // "/home/a.cpp" is a source when /home exists. An argument with no second '/' is an option.
    return second != std::string::npos && isDirectory(argument.substr(0, second));
}

std::string ClOptionMapping::unixPath(const std::string& path)
{
    std::string converted = path;
    // Only the separators change; a drive letter or any other prefix stays as written.
    std::replace(converted.begin(), converted.end(), '\\', '/');
    return converted;
}

ClangClCommand ClOptionMapping::map(const std::vector<std::string>& clArguments)
{
    // Found before the walk, so a /TP written after the sources still applies. When several
    // appear, the last one wins.
    const std::string everySource = languageOfEverySource(clArguments);
    ClangClCommand command;
    for (std::vector<std::string>::size_type at = 0; at < clArguments.size(); ++at)
    {
        const std::string& argument = clArguments[at];
        // Each argument meets the cases below in order. A /TP or /TC that reaches the last case is
        // dropped, since it was already applied. What mapOption neither rewrote nor dropped is
        // kept as written.
        const std::string named = namedSourceLanguage(argument);
        // A named-source option takes its file either attached or as the next argument. One that
        // stands last with nothing attached falls through to the later cases.
        if (!named.empty() && (argument.size() > named.size() || at + 1 < clArguments.size()))
        {
            const std::string source =
                unixPath(argument.size() > named.size() ? argument.substr(named.size()) : clArguments[++at]);
            command.arguments.push_back(named + source);
            command.sources.push_back(source);
        }
        else if (isSource(argument))
        {
            // A language given for every source overrides the one the suffix names.
            command.arguments.push_back((everySource.empty() ? languageOf(argument) : everySource) +
                                        unixPath(argument));
            command.sources.push_back(unixPath(argument));
        }
        else if (argument.size() > 1 && isOneOf(slashed(argument), kPathOptionsWithTheirValueApart) &&
                 at + 1 < clArguments.size())
        {
            // For example, "/I" followed by "..\inc" keeps the option and gives "../inc" after it.
            // The attached form "/I..\inc" goes to mapPathOption instead.
            command.arguments.push_back(argument);
            command.arguments.push_back(unixPath(clArguments[++at]));
        }
        else if (!isLanguageOfEverySource(argument) && !mapOption(argument, command.arguments))
            command.arguments.push_back(argument);
    }
    return command;
}

std::string ClOptionMapping::languageOfEverySource(const std::vector<std::string>& clArguments)
{
    std::string language;
    for (const std::string& argument : clArguments)
        if (isLanguageOfEverySource(argument))
            language = slashed(argument) == Texts::ALL_CPP ? Texts::CPP_SOURCE : Texts::C_SOURCE;
    return language;
}

std::string ClOptionMapping::namedSourceLanguage(const std::string& argument)
{
    if (argument.size() < 3 || (argument[0] != '/' && argument[0] != '-'))
        return std::string();
    // Compared case-sensitively on the first three characters, after a leading '-' becomes '/'.
    const std::string option = slashed(argument).substr(0, 3);
    return option == Texts::CPP_SOURCE || option == Texts::C_SOURCE ? option : std::string();
}

bool ClOptionMapping::mapOption(const std::string& argument, std::vector<std::string>& arguments)
{
    if (argument.size() < 2 || (argument[0] != '/' && argument[0] != '-'))
        return false;
    const std::string option = slashed(argument);
    // For example, "/std:c++17" gives the standard text with c++17 after it. Only STANDARD_LATEST
    // is replaced, by clang's spelling.
    if (option.compare(0, std::char_traits<char>::length(kStandardOption), kStandardOption) == 0)
    {
        const std::string standard = option.substr(std::char_traits<char>::length(kStandardOption));
        arguments.push_back(Texts::STANDARD_OPTION +
                            (standard == Texts::STANDARD_LATEST ? Texts::STANDARD_LATEST_CLANG : standard));
        return true;
    }
    if (isOneOf(option, kDebugInformationOptions))
    {
        arguments.push_back(Texts::DEBUG_INFORMATION);
        return true;
    }
    // Recognised and dropped: nothing is added.
    if (isOneOf(option, kOptionsWithoutEffect))
        return true;
    if (mapPathOption(argument, arguments))
        return true;
    // Only an upper-case 'O' means optimisation. "/O" alone leaves no letters, so mapOptimization
    // refuses it.
    return option[1] == 'O' && mapOptimization(option.substr(2), arguments);
}

bool ClOptionMapping::mapPathOption(const std::string& argument, std::vector<std::string>& arguments)
{
    const std::string option = slashed(argument);
    for (const char* each : kPathOptions)
    {
        const std::string::size_type length = std::char_traits<char>::length(each);
        // A bare option with no value attached is skipped. The comparison is case-sensitive, so
        // /FI and /Fi stay apart.
        if (option.size() <= length || option.compare(0, length, each) != 0)
            continue;
        std::string path = unixPath(option.substr(length));
        // A folder for the objects ends in one "/", however many separators the build wrote.
        const std::string::size_type last = path.find_last_not_of('/');
        // For example, "/Foout\obj\\" becomes "out/obj//". The last non-'/' is at index 6, so
        // everything from index 8 is erased, leaving "out/obj/". A path with at most one trailing
        // '/', or one made only of '/', is left alone.
        if (option.compare(0, length, kObjectOption) == 0 && last != std::string::npos &&
            last + 2 < path.size())
            path.erase(last + 2);
        // The option keeps the dash or slash it was written with; only the value is rewritten.
        arguments.push_back(argument.substr(0, length) + path);
        return true;
    }
    return false;
}

bool ClOptionMapping::mapOptimization(const std::string& letters, std::vector<std::string>& arguments)
{
    std::vector<std::string> mapped;
    for (std::string::size_type at = 0; at < letters.size(); ++at)
    {
        // A '-' right after 'i' or 'y' turns that option off and is consumed with it.
        const bool off = at + 1 < letters.size() && letters[at + 1] == '-';
        const char* option = nullptr;
        switch (letters[at])
        {
        case 'g':
            continue; // the global optimisations belong to every level above /Od
        case 'b':
            // 'b' consumes the next character as its digit, so "/Ob" at the end or "/Ob9" fails.
            option = at + 1 < letters.size() ? inliningOf(letters[++at]) : nullptr;
            break;
        case 'i':
            option = off ? Texts::NO_BUILTINS : Texts::BUILTINS;
            at += off ? 1 : 0;
            break;
        case 'y':
            option = off ? Texts::KEEP_FRAME_POINTER : Texts::OMIT_FRAME_POINTER;
            at += off ? 1 : 0;
            break;
        default:
            option = levelOf(letters[at]);
        }
        // One unknown letter rejects the whole option. Because mapped is appended only on success,
        // arguments stays untouched and map keeps the original. For example, "/O2y-" gives the
        // speed option then the keep-frame-pointer option, while "/O2q" is kept as written.
        if (option == nullptr)
            return false;
        mapped.push_back(option);
    }
    // "/O" with no letters fails here. "/Og" alone maps to nothing yet succeeds, so it is dropped.
    if (letters.empty())
        return false;
    arguments.insert(arguments.end(), mapped.begin(), mapped.end());
    return true;
}
} // namespace Quarn::Tools

#include "hooks/quarn-cl/KeptMacrosCheck.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace Quarn::Hook
{
namespace
{
const char* const kWords[] = {"__DATE__",   "__TIME__",  "__TIMESTAMP__", "__COUNTER__",
                              "push_macro", "pop_macro", "__BASE_FILE__", "__INCLUDE_LEVEL__"};
// The words that are safe as the name of a "#pragma" directive of their own line.
const char* const kDirectivePragmas[] = {"push_macro", "pop_macro"};
const char* const kPragmaOperators[] = {"_Pragma", "__pragma"};
constexpr const char* kOncePragma = "_Pragma(\"once\")";
constexpr const char* kDependencyPragma = "GCC dependency";
constexpr const char* kUnreadable = "unreadable";
// How far after a pragma operator its argument is looked at.
constexpr size_t kPragmaArgumentReach = 256;

bool isWordCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
}

// Whether the argument in parentheses right after `from` holds the word "once".
bool argumentHoldsOnce(const std::string& text, size_t from)
{
    size_t index = from;
    while (index < text.size() && (text[index] == ' ' || text[index] == '\t'))
        ++index;
    if (index >= text.size() || text[index] != '(')
        return false;
    const size_t end = text.find(')', index);
    const size_t last = end == std::string::npos ? std::min(text.size(), index + kPragmaArgumentReach)
                                                 : std::min(end, index + kPragmaArgumentReach);
    for (size_t at = text.find("once", index); at != std::string::npos && at + 4 <= last;
         at = text.find("once", at + 1))
        if (!isWordCharacter(text[at - 1]) && (at + 4 == text.size() || !isWordCharacter(text[at + 4])))
            return true;
    return false;
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Whether the word at `index` follows "#pragma" at the start of its line, with
// nothing but blanks around the hash and between it and the word.
bool namesAPragmaDirective(const std::string& text, size_t index)
{
    size_t at = index;
    while (at > 0 && isBlank(text[at - 1]))
        --at;
    const std::string pragma = "pragma";
    if (at == index || at < pragma.size() || text.compare(at - pragma.size(), pragma.size(), pragma) != 0)
        return false;
    at -= pragma.size();
    while (at > 0 && isBlank(text[at - 1]))
        --at;
    if (at == 0 || text[at - 1] != '#')
        return false;
    --at;
    while (at > 0 && isBlank(text[at - 1]))
        --at;
    return at == 0 || text[at - 1] == '\n';
}

bool isDirectivePragma(const char* listed)
{
    return std::find_if(std::begin(kDirectivePragmas), std::end(kDirectivePragmas),
                        [listed](const char* pragma) { return std::string(pragma) == listed; }) !=
           std::end(kDirectivePragmas);
}

// The listed word that `word` is, or nullptr.
const char* listedWordAt(const std::string& word)
{
    for (const char* listed : kWords)
        if (word == listed)
            return listed;
    return nullptr;
}
} // namespace

std::string KeptMacrosCheck::find(const std::string& text)
{
    size_t index = 0;
    std::string previous;
    while (index < text.size())
    {
        if (!isWordCharacter(text[index]))
        {
            ++index;
            continue;
        }
        size_t end = index;
        while (end < text.size() && isWordCharacter(text[end]))
            ++end;
        const std::string word = text.substr(index, end - index);
        if (const char* listed = listedWordAt(word))
        {
            // A directive is read alike by the pre-processing and by the compile.
            if (!isDirectivePragma(listed) || !namesAPragmaDirective(text, index))
                return listed;
        }
        for (const char* pragma : kPragmaOperators)
            if (word == pragma && argumentHoldsOnce(text, end))
                return kOncePragma;
        if (word == "dependency" && previous == "GCC")
            return kDependencyPragma;
        previous = word;
        index = end;
    }
    return std::string();
}

std::string KeptMacrosCheck::findInFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return kUnreadable;
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return file.bad() ? kUnreadable : find(text);
}
} // namespace Quarn::Hook

#include "hooks/quarn-cl/KeptMacrosCheck.h"

#include "utils/File.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace Quarn::Hook
{
namespace
{
const char* const kWords[] = {"__DATE__",   "__TIME__",  "__TIMESTAMP__", "__COUNTER__",
                              "push_macro", "pop_macro", "__BASE_FILE__", "__INCLUDE_LEVEL__"};
// The listed words that are macros: a directive that only tests one gets no value of it.
const char* const kMacroWords[] = {"__DATE__", "__TIME__", "__TIMESTAMP__", "__BASE_FILE__",
                                   "__INCLUDE_LEVEL__"};
// The words that are safe as the name of a "#pragma" directive of their own line.
const char* const kDirectivePragmas[] = {"push_macro", "pop_macro"};
const char* const kPragmaOperators[] = {"_Pragma", "__pragma"};
constexpr const char* kOncePragma = "_Pragma(\"once\")";
constexpr const char* kDependencyPragma = "GCC dependency";
constexpr const char* kUnreadable = "unreadable";
constexpr const char* kCounter = "__COUNTER__";
// The word after "GCC" that makes "#pragma GCC dependency".
constexpr const char* kDependencyWord = "dependency";
// The lines that open and close the pre-processing's blocks: the directives
// inside them were evaluated by the pre-processing, and the compile reads
// only the constant it wrote instead.
const char* const kBlockOpenings[] = {"#if 0 /* expanded by -frewrite-includes */",
                                      "#if 0 /* disabled by -frewrite-includes */"};
const char* const kBlockClosings[] = {"#endif /* expanded by -frewrite-includes */",
                                      "#endif /* disabled by -frewrite-includes */"};
// Directives that expand macros where they stand.
const char* const kExpandingDirectives[] = {"if", "elif", "include", "include_next", "import"};
// Directives that only test whether a name is defined: the name is never expanded.
const char* const kTestingDirectives[] = {"ifdef", "ifndef", "elifdef", "elifndef"};
// The operator that tests the name after it, in parentheses or not, without expanding it.
constexpr const char* kDefined = "defined";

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
                        [listed](const char* pragma)
                        { return std::string(pragma) == listed; }) != std::end(kDirectivePragmas);
}

// The newline that ends the logical line starting at `index` (the first one
// that no backslash splices, "\\\n" or "\\\r\n"), or the text's end.
size_t logicalLineEnd(const std::string& text, size_t index)
{
    for (size_t at = text.find('\n', index);; at = text.find('\n', at + 1))
    {
        if (at == std::string::npos)
            return text.size();
        const bool spliced = (at > index && text[at - 1] == '\\') ||
                             (at > index + 1 && text[at - 1] == '\r' && text[at - 2] == '\\');
        if (!spliced)
            return at;
    }
}

// The directive lines of a text (those whose first non-blank character is a
// hash), backslash-newline splices joined; the others are passed over unread
// (a pre-processed file is megabytes of code and few directives).
std::vector<std::string> directiveLines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t index = 0;
    while (index < text.size())
    {
        size_t first = index;
        while (first < text.size() && isBlank(text[first]))
            ++first;
        if (first >= text.size() || text[first] != '#')
        {
            index = logicalLineEnd(text, index) + 1;
            continue;
        }
        std::string line;
        size_t at = index;
        for (; at < text.size() && text[at] != '\n'; ++at)
        {
            const bool splice =
                text[at] == '\\' && ((at + 1 < text.size() && text[at + 1] == '\n') ||
                                     (at + 2 < text.size() && text[at + 1] == '\r' && text[at + 2] == '\n'));
            if (splice)
                at += text[at + 1] == '\r' ? 2 : 1;
            else
                line += text[at];
        }
        lines.push_back(std::move(line));
        index = at + 1;
    }
    return lines;
}

// Calls `visit(word, start, end)` for each word of the text, in order, until it returns false.
template <typename Visit> void forEachWord(std::string_view text, Visit visit)
{
    for (size_t index = 0; index < text.size();)
    {
        if (!isWordCharacter(text[index]))
        {
            ++index;
            continue;
        }
        size_t end = index;
        while (end < text.size() && isWordCharacter(text[end]))
            ++end;
        if (!visit(text.substr(index, end - index), index, end))
            return;
        index = end;
    }
}

// The words of a text, in order.
std::vector<std::string_view> wordsOf(std::string_view text)
{
    std::vector<std::string_view> words;
    forEachWord(text,
                [&words](std::string_view word, size_t, size_t)
                {
                    words.push_back(word);
                    return true;
                });
    return words;
}

std::string_view withoutBlanks(std::string_view text)
{
    size_t index = 0;
    while (index < text.size() && isBlank(text[index]))
        ++index;
    return text.substr(index);
}

bool startsWithOneOf(std::string_view line, const char* const (&prefixes)[2])
{
    for (const char* prefix : prefixes)
        if (line.compare(0, std::char_traits<char>::length(prefix), prefix) == 0)
            return true;
    return false;
}

template <size_t N> bool isOneOf(std::string_view word, const char* const (&listed)[N])
{
    return std::find(std::begin(listed), std::end(listed), word) != std::end(listed);
}

// Whether a directive's words use a counting macro: a word after "defined" is
// only tested, never expanded.
bool usesCountingMacro(const std::vector<std::string_view>& words,
                       const std::unordered_set<std::string_view>& counting)
{
    for (size_t index = 0; index < words.size(); ++index)
    {
        if (words[index] == kDefined)
            ++index;
        else if (counting.count(words[index]) != 0)
            return true;
    }
    return false;
}

// Whether "__COUNTER__" is expanded, directly or through the macros defined
// with it, in a directive that the pre-processing evaluated for the compile:
// the conditions and includes inside its blocks (and any such directive
// outside them). Both count, so the compile's values would differ from those
// of a compile of the source; anywhere else, the compile alone counts.
bool counterReachesEvaluatedDirective(const std::string& text)
{
    const std::vector<std::string> lines = directiveLines(text);
    // The macros whose definitions use each word.
    std::unordered_map<std::string_view, std::vector<std::string_view>> usedBy;
    std::vector<std::vector<std::string_view>> evaluated;
    bool inBlock = false;
    for (const std::string& line : lines)
    {
        const std::string_view trimmed = withoutBlanks(line);
        if (startsWithOneOf(trimmed, kBlockOpenings))
        {
            inBlock = true;
            continue;
        }
        if (inBlock && startsWithOneOf(trimmed, kBlockClosings))
        {
            inBlock = false;
            continue;
        }
        const std::string_view directive = withoutBlanks(trimmed.substr(1));
        size_t nameEnd = 0;
        while (nameEnd < directive.size() && isWordCharacter(directive[nameEnd]))
            ++nameEnd;
        const std::string_view name = directive.substr(0, nameEnd);
        if (isOneOf(name, kTestingDirectives))
            continue;
        if (name == "define" && !inBlock)
        {
            // A "defined" that a condition gets from a macro tests the next
            // word as one written there does.
            const std::vector<std::string_view> words = wordsOf(directive.substr(nameEnd));
            for (size_t index = 1; index < words.size(); ++index)
                if (words[index] == kDefined)
                    ++index;
                else
                    usedBy[words[index]].push_back(words.front());
        }
        else if (inBlock || isOneOf(name, kExpandingDirectives))
            evaluated.push_back(wordsOf(directive.substr(nameEnd)));
    }
    // The macros that expand to the counter, through any chain of definitions.
    std::unordered_set<std::string_view> counting{kCounter};
    std::vector<std::string_view> pending{kCounter};
    while (!pending.empty())
    {
        const std::string_view word = pending.back();
        pending.pop_back();
        const auto users = usedBy.find(word);
        if (users == usedBy.end())
            continue;
        for (const std::string_view user : users->second)
            if (counting.insert(user).second)
                pending.push_back(user);
    }
    return std::any_of(evaluated.begin(), evaluated.end(),
                       [&counting](const std::vector<std::string_view>& words)
                       { return usesCountingMacro(words, counting); });
}

// The name of the directive on the line that holds `index` (the word after the
// hash that opens the line, blanks aside), or empty when the line is no directive.
std::string_view directiveNameOfLine(const std::string& text, size_t index)
{
    const size_t newline = text.rfind('\n', index);
    size_t at = newline == std::string::npos ? 0 : newline + 1;
    while (at < index && isBlank(text[at]))
        ++at;
    if (at >= index || text[at] != '#')
        return {};
    ++at;
    while (at < index && isBlank(text[at]))
        ++at;
    size_t end = at;
    while (end < text.size() && isWordCharacter(text[end]))
        ++end;
    return std::string_view(text).substr(at, end - at);
}

// Whether the word at `index` is a name that its directive only tests: the
// name of "#ifdef", "#ifndef", "#elifdef" or "#elifndef", or the name after
// "defined" (in parentheses or not) in an "#if" or "#elif" line.
bool isOnlyTested(const std::string& text, size_t index)
{
    size_t at = index;
    while (at > 0 && isBlank(text[at - 1]))
        --at;
    const bool parenthesised = at > 0 && text[at - 1] == '(';
    if (parenthesised)
        --at;
    while (at > 0 && isBlank(text[at - 1]))
        --at;
    const size_t end = at;
    while (at > 0 && isWordCharacter(text[at - 1]))
        --at;
    const std::string_view before = std::string_view(text).substr(at, end - at);
    const std::string_view directive = directiveNameOfLine(text, at);
    if (before == kDefined)
        return directive == "if" || directive == "elif";
    return !parenthesised && isOneOf(before, kTestingDirectives) && directive == before;
}

// Whether a word beginning with `first` can be one that the check looks for:
// most words of a text are passed over on their first character.
bool mayBeLookedFor(char first)
{
    static const std::array<bool, 256> starts = []
    {
        std::array<bool, 256> table{};
        for (const char* word : kWords)
            table[static_cast<unsigned char>(word[0])] = true;
        for (const char* word : kPragmaOperators)
            table[static_cast<unsigned char>(word[0])] = true;
        table[static_cast<unsigned char>(kDependencyWord[0])] = true;
        return table;
    }();
    return starts[static_cast<unsigned char>(first)];
}

// The listed word that `word` is, or nullptr.
const char* listedWordAt(std::string_view word)
{
    for (const char* listed : kWords)
        if (word == listed)
            return listed;
    return nullptr;
}

// Whether a listed word other than the counter, found at `index`, asks for the
// full pre-processing.
bool listedWordMatters(const std::string& text, const char* listed, size_t index)
{
    // A macro that is only tested gets no value that could differ.
    if (isOneOf(std::string_view(listed), kMacroWords))
        return !isOnlyTested(text, index);
    // A directive is read alike by the pre-processing and by the compile.
    return !isDirectivePragma(listed) || !namesAPragmaDirective(text, index);
}
} // namespace

std::string KeptMacrosCheck::find(const std::string& text)
{
    std::string found;
    std::string_view previous;
    // Worked out once, at the first "__COUNTER__": 0 not yet, 1 it matters, -1 it does not.
    int counterMatters = 0;
    forEachWord(text,
                [&](std::string_view word, size_t index, size_t end)
                {
                    if (!mayBeLookedFor(word[0]))
                    {
                        previous = word;
                        return true;
                    }
                    if (const char* listed = listedWordAt(word))
                    {
                        if (word == kCounter)
                        {
                            if (counterMatters == 0)
                                counterMatters = counterReachesEvaluatedDirective(text) ? 1 : -1;
                            if (counterMatters > 0)
                                found = listed;
                        }
                        else if (listedWordMatters(text, listed, index))
                            found = listed;
                    }
                    for (const char* pragma : kPragmaOperators)
                        if (found.empty() && word == pragma && argumentHoldsOnce(text, end))
                            found = kOncePragma;
                    if (found.empty() && word == kDependencyWord && previous == "GCC")
                        found = kDependencyPragma;
                    previous = word;
                    return found.empty();
                });
    return found;
}

std::string KeptMacrosCheck::findInFile(const std::string& path)
{
    std::string text;
    return Utils::readFile(path, text) ? find(text) : kUnreadable;
}
} // namespace Quarn::Hook

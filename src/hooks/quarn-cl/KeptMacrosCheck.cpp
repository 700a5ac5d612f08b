#include "hooks/quarn-cl/KeptMacrosCheck.h"

#include "utils/File.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <deque>
#include <iterator>
#include <string_view>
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
constexpr std::string_view kCounter = "__COUNTER__";
// The word after "GCC" that makes "#pragma GCC dependency".
constexpr const char* kDependencyWord = "dependency";
// The lines that open and close the pre-processing's blocks: the directives
// inside them were evaluated by the pre-processing, and the compile reads
// only the constant it wrote instead.
constexpr std::string_view kBlockOpenings[] = {"#if 0 /* expanded by -frewrite-includes */",
                                               "#if 0 /* disabled by -frewrite-includes */"};
constexpr std::string_view kBlockClosings[] = {"#endif /* expanded by -frewrite-includes */",
                                               "#endif /* disabled by -frewrite-includes */"};
// The names of the directives on the blocks' opening and closing lines.
constexpr std::string_view kBlockOpeningName = "if";
constexpr std::string_view kBlockClosingName = "endif";
// Directives that expand macros where they stand.
constexpr std::string_view kExpandingDirectives[] = {"if", "elif", "include", "include_next", "import"};
// Directives that only test whether a name is defined: the name is never expanded.
constexpr std::string_view kTestingDirectives[] = {"ifdef", "ifndef", "elifdef", "elifndef"};
// The operator that tests the name after it, in parentheses or not, without expanding it.
constexpr std::string_view kDefined = "defined";
// The directive that defines a macro.
constexpr std::string_view kDefine = "define";

// How far after a pragma operator its argument is looked at.
constexpr size_t kPragmaArgumentReach = 256;

// The characters of a word, one look-up each: the check reads every character
// of a text of megabytes.
constexpr std::array<bool, 256> kWordCharacters = []
{
    std::array<bool, 256> table{};
    for (int c = 0; c < 256; ++c)
        table[static_cast<size_t>(c)] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                        (c >= '0' && c <= '9') || c == '_' || c == '$';
    return table;
}();

bool isWordCharacter(char c)
{
    return kWordCharacters[static_cast<unsigned char>(c)];
}

// Whether the argument in parentheses right after `from` holds the word "once".
bool argumentHoldsOnce(std::string_view text, size_t from)
{
    size_t index = from;
    while (index < text.size() && (text[index] == ' ' || text[index] == '\t'))
        ++index;
    if (index >= text.size() || text[index] != '(')
        return false;
    // Searched within the reach only: a text of megabytes holds many operators.
    const std::string_view reach = text.substr(0, std::min(text.size(), index + kPragmaArgumentReach));
    const size_t last = std::min(reach.find(')', index), reach.size());
    for (size_t at = reach.find("once", index); at != std::string_view::npos && at + 4 <= last;
         at = reach.find("once", at + 1))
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
bool namesAPragmaDirective(std::string_view text, size_t index)
{
    size_t at = index;
    while (at > 0 && isBlank(text[at - 1]))
        --at;
    constexpr std::string_view pragma = "pragma";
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
// that no backslash splices, "\\\n" or "\\\r\n"), or the text's end;
// `spliced` tells whether a splice carried the line over others.
size_t logicalLineEnd(std::string_view text, size_t index, bool& spliced)
{
    spliced = false;
    for (size_t at = text.find('\n', index);; at = text.find('\n', at + 1))
    {
        if (at == std::string::npos)
            return text.size();
        const bool splice = (at > index && text[at - 1] == '\\') ||
                            (at > index + 1 && text[at - 1] == '\r' && text[at - 2] == '\\');
        if (!splice)
            return at;
        spliced = true;
    }
}

// The logical line from `index` to `end`, its backslash-newline splices
// ("\\\n" or "\\\r\n") taken out.
std::string joinedLine(std::string_view text, size_t index, size_t end)
{
    std::string line;
    for (size_t at = index; at < end; ++at)
    {
        const bool splice =
            text[at] == '\\' && ((at + 1 < text.size() && text[at + 1] == '\n') ||
                                 (at + 2 < text.size() && text[at + 1] == '\r' && text[at + 2] == '\n'));
        if (splice)
            at += text[at + 1] == '\r' ? 2 : 1;
        else
            line += text[at];
    }
    return line;
}

// The logical line that starts at `index` and the newline that ends it: a view
// of the text, or, where backslash-newline splices carry it over several
// lines, of its joined copy, which `joined` keeps for as long as the views are used.
std::string_view logicalLine(std::string_view text, size_t index, std::deque<std::string>& joined,
                             size_t& end)
{
    bool spliced = false;
    end = logicalLineEnd(text, index, spliced);
    return spliced ? std::string_view(joined.emplace_back(joinedLine(text, index, end)))
                   : text.substr(index, end - index);
}

// Whether a logical line starts at `index`: the text's start, or after a
// newline that no backslash splices ("\\\n" or "\\\r\n").
bool startsALine(std::string_view text, size_t index)
{
    if (index == 0)
        return true;
    const size_t newline = index - 1;
    return text[newline] == '\n' && !(newline >= 1 && text[newline - 1] == '\\') &&
           !(newline >= 2 && text[newline - 1] == '\r' && text[newline - 2] == '\\');
}

std::string_view withoutBlanks(std::string_view text)
{
    size_t index = 0;
    while (index < text.size() && isBlank(text[index]))
        ++index;
    return text.substr(index);
}

// The directive of a line: its name (the word after the hash, blanks aside)
// and what follows the name.
struct Directive
{
    std::string_view name;
    std::string_view rest;
};

Directive directiveOfLine(std::string_view line)
{
    const std::string_view directive = withoutBlanks(withoutBlanks(line).substr(1));
    size_t nameEnd = 0;
    while (nameEnd < directive.size() && isWordCharacter(directive[nameEnd]))
        ++nameEnd;
    return {directive.substr(0, nameEnd), directive.substr(nameEnd)};
}

// A directive line as forEachDirectiveLine finds it.
struct DirectiveStart
{
    // Where the line starts.
    size_t start;
    // The directive's name.
    std::string_view name;
    // Where the name ends in the text, or npos when a splice may break it
    // (the name is then read from the joined line).
    size_t nameEnd;
};

// Calls `visit(directive, line)` for each directive line of a text (those
// whose first non-blank character is a hash), in order; `line()` gives the
// whole logical line (logicalLine). The other lines are passed over unread: a
// pre-processed file is megabytes of code and few directives, and only a hash
// can open one, so the text is searched for hashes and the start of the line
// of each is looked at; a directive whose line is not asked for is passed
// over on its name alone.
template <typename Visit>
void forEachDirectiveLine(std::string_view text, std::deque<std::string>& joined, Visit visit)
{
    for (size_t hash = text.find('#'); hash != std::string_view::npos;)
    {
        size_t index = hash;
        while (index > 0 && isBlank(text[index - 1]))
            --index;
        if (!startsALine(text, index))
        {
            hash = text.find('#', hash + 1);
            continue;
        }
        size_t end = std::string_view::npos;
        std::string_view line;
        const auto wholeLine = [&]
        {
            if (end == std::string_view::npos)
                line = logicalLine(text, index, joined, end);
            return line;
        };
        // The name as the text holds it, unless a backslash may splice it.
        size_t nameStart = hash + 1;
        while (nameStart < text.size() && isBlank(text[nameStart]))
            ++nameStart;
        size_t nameEnd = nameStart;
        while (nameEnd < text.size() && isWordCharacter(text[nameEnd]))
            ++nameEnd;
        if (nameEnd < text.size() && text[nameEnd] == '\\')
            visit(DirectiveStart{index, directiveOfLine(wholeLine()).name, std::string_view::npos},
                  wholeLine);
        else
            visit(DirectiveStart{index, text.substr(nameStart, nameEnd - nameStart), nameEnd}, wholeLine);
        if (end == std::string_view::npos)
        {
            hash = text.find('#', nameEnd);
            continue;
        }
        // Directives come in runs: the next line is looked at before the search.
        size_t next = end + 1;
        while (next < text.size() && isBlank(text[next]))
            ++next;
        hash = next < text.size() && text[next] == '#' ? next : text.find('#', end + 1);
    }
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

// Calls `visit(word)` for each word of a directive's text that it would expand
// (every word but the one after "defined"), until it returns false.
template <typename Visit> void forEachExpandedWord(std::string_view text, Visit visit)
{
    bool tested = false;
    forEachWord(text,
                [&](std::string_view word, size_t, size_t)
                {
                    if (tested)
                    {
                        tested = false;
                        return true;
                    }
                    if (word == kDefined)
                    {
                        tested = true;
                        return true;
                    }
                    return visit(word);
                });
}

template <size_t N> bool startsWithOneOf(std::string_view line, const std::string_view (&prefixes)[N])
{
    for (const std::string_view prefix : prefixes)
        if (line.compare(0, prefix.size(), prefix) == 0)
            return true;
    return false;
}

template <typename Word, size_t N> bool isOneOf(std::string_view word, const Word (&listed)[N])
{
    return std::find(std::begin(listed), std::end(listed), word) != std::end(listed);
}

// The hash of a macro's name: the counter's road hashes every word of
// thousands of directives, so the name is taken eight bytes at a time.
uint64_t nameHash(std::string_view name)
{
    uint64_t hash = name.size() * 0x9e3779b97f4a7c15ull;
    size_t at = 0;
    for (; at + sizeof(uint64_t) <= name.size(); at += sizeof(uint64_t))
    {
        uint64_t chunk;
        std::memcpy(&chunk, name.data() + at, sizeof chunk);
        hash = (hash ^ chunk) * 0xff51afd7ed558ccdull;
        hash ^= hash >> 32;
    }
    uint64_t tail = 0;
    std::memcpy(&tail, name.data() + at, name.size() - at);
    hash = (hash ^ tail) * 0xc4ceb9fe1a85ec53ull;
    return hash ^ (hash >> 29);
}

// The macros a text defines, each name's definitions (a text may define a name
// again after an "#undef") found through one flat table made once the text is
// read: a few megabytes of headers define tens of thousands of macros, and the
// counter's road looks up every word of thousands of directives. A slot holds
// the first definition of a name and the upper half of the name's hash, so
// that a look-up compares names only where the halves are equal.
class Definitions
{
public:
    static constexpr uint32_t kNone = UINT32_MAX;

    // Forgets every definition and makes room for as many as `expected`
    // without moving them; the memory stays for the next text.
    void clear(size_t expected)
    {
        definitions_.clear();
        definitions_.reserve(expected);
    }

    // A definition and what it expands to (its parameters' names in front).
    void add(std::string_view name, std::string_view replacement)
    {
        definitions_.push_back({name, replacement, std::string_view::npos, nameHash(name), kNone, false});
    }

    // A definition whose line starts at `line`: what it expands to is read
    // when a directive leads to it, which few do.
    void addOfLine(std::string_view name, size_t line)
    {
        definitions_.push_back({name, {}, line, nameHash(name), kNone, false});
    }

    // Makes the table of the definitions added.
    void index()
    {
        size_t size = 16;
        while (size < 2 * definitions_.size())
            size *= 2;
        slots_.assign(size, kEmpty);
        mask_ = size - 1;
        for (uint32_t added = 0; added < definitions_.size(); ++added)
        {
            const Definition& definition = definitions_[added];
            uint64_t& slot = slotOf(definition.name, definition.hash);
            if (slot == kEmpty)
                slot = (definition.hash & kTagBits) | added;
            else
            {
                Definition& first = definitions_[slot & kIndexBits];
                definitions_[added].next = first.next;
                first.next = added;
            }
        }
    }

    // The first of the definitions of `word` when it names a macro that was
    // not asked for before, else kNone; the others follow through next().
    uint32_t firstNotSeen(std::string_view word)
    {
        const uint64_t slot = slotOf(word, nameHash(word));
        if (slot == kEmpty)
            return kNone;
        const auto first = static_cast<uint32_t>(slot & kIndexBits);
        if (definitions_[first].seen)
            return kNone;
        definitions_[first].seen = true;
        return first;
    }

    uint32_t next(uint32_t definition) const { return definitions_[definition].next; }

    // What the definition expands to; `ofLine(line)` reads it from the
    // definition's line when it was added by addOfLine.
    template <typename OfLine> std::string_view replacement(uint32_t definition, OfLine ofLine) const
    {
        const Definition& of = definitions_[definition];
        return of.line == std::string_view::npos ? of.replacement : ofLine(of.line);
    }

private:
    struct Definition
    {
        std::string_view name;
        std::string_view replacement;
        // Where its line starts, when what it expands to is read from there.
        size_t line;
        uint64_t hash;
        // The name's next definition.
        uint32_t next;
        bool seen;
    };

    static constexpr uint64_t kEmpty = UINT64_MAX;
    static constexpr uint64_t kIndexBits = UINT32_MAX;
    static constexpr uint64_t kTagBits = ~kIndexBits;

    // The slot of `name` (with that hash), or the empty slot where it would go.
    uint64_t& slotOf(std::string_view name, uint64_t hash)
    {
        for (size_t at = hash & mask_;; at = (at + 1) & mask_)
        {
            uint64_t& slot = slots_[at];
            if (slot == kEmpty ||
                ((slot & kTagBits) == (hash & kTagBits) && definitions_[slot & kIndexBits].name == name))
                return slot;
        }
    }

    std::vector<Definition> definitions_;
    std::vector<uint64_t> slots_;
    size_t mask_ = 0;
};

} // namespace

struct KeptMacrosCheck::Workspace::Tables
{
    Definitions definitions;
    // What each evaluated directive holds after its name.
    std::vector<std::string_view> evaluated;
    // The definitions still to follow.
    std::vector<uint32_t> pending;
};

KeptMacrosCheck::Workspace::Workspace() : kept(std::make_unique<Tables>()) {}

KeptMacrosCheck::Workspace::~Workspace() = default;

namespace
{
// Fewer bytes than a pre-processed text holds for each of its directive lines,
// about: headers made of macros hold one in every 90 bytes or so.
constexpr size_t kBytesPerDirectiveLine = 64;
// The most lines room is made for beforehand (a text of 64 MB holds fewer).
constexpr size_t kLinesReservedAtMost = size_t{1} << 20;

// What a "#define" line defines, read from what follows the directive's name:
// the macro's name (its first word, empty when there is none) and what it
// expands to (what follows that word).
struct MacroDefined
{
    std::string_view name;
    std::string_view replacement;
};

MacroDefined macroDefinedBy(std::string_view rest)
{
    MacroDefined defined;
    forEachWord(rest,
                [&](std::string_view macro, size_t, size_t end)
                {
                    defined = {macro, rest.substr(end)};
                    return false;
                });
    return defined;
}

// Whether "__COUNTER__" is expanded, directly or through the macros defined
// with it, in a directive that the pre-processing evaluated for the compile:
// the conditions and includes inside its blocks (and any such directive
// outside them). Both count, so the compile's values would differ from those
// of a compile of the source; anywhere else, the compile alone counts.
// The words those directives expand are followed through the definitions of
// the macros they name (those outside the blocks: every directive inside them
// counts as evaluated) until the counter is met or every word has been seen:
// each word is looked up once, whatever the number of lines that name it.
bool counterReachesEvaluatedDirective(std::string_view text, KeptMacrosCheck::Workspace::Tables& tables)
{
    std::deque<std::string> joined;
    // The tables hold views of this text alone, but keep their memory for the
    // workspace's next text: a text of megabytes fills megabytes of them,
    // which would be taken from the system again for each source.
    // Room is made for more lines than a text holds, about: a table that
    // grows moves what it holds and takes new memory each time, while memory
    // taken and never touched costs nothing.
    const size_t lines = std::min(text.size() / kBytesPerDirectiveLine, kLinesReservedAtMost);
    Definitions& definitions = tables.definitions;
    definitions.clear(lines);
    std::vector<std::string_view>& evaluated = tables.evaluated;
    evaluated.clear();
    evaluated.reserve(lines);
    bool inBlock = false;
    forEachDirectiveLine(
        text, joined,
        [&](const DirectiveStart& directive, const auto& line)
        {
            const std::string_view name = directive.name;
            // The blocks' lines are "#if" and "#endif" lines.
            if (name == kBlockOpeningName && startsWithOneOf(withoutBlanks(line()), kBlockOpenings))
            {
                inBlock = true;
                return;
            }
            if (inBlock && name == kBlockClosingName &&
                startsWithOneOf(withoutBlanks(line()), kBlockClosings))
            {
                inBlock = false;
                return;
            }
            if (name == kDefine && !inBlock)
            {
                // The macro's name as the text holds it, when only blanks
                // come before it and no backslash may splice it.
                size_t macro = directive.nameEnd;
                while (macro < text.size() && isBlank(text[macro]))
                    ++macro;
                size_t macroEnd = macro;
                while (macroEnd < text.size() && isWordCharacter(text[macroEnd]))
                    ++macroEnd;
                if (directive.nameEnd != std::string_view::npos && macroEnd > macro &&
                    (macroEnd == text.size() || text[macroEnd] != '\\'))
                    definitions.addOfLine(text.substr(macro, macroEnd - macro), directive.start);
                else if (const MacroDefined defined = macroDefinedBy(directiveOfLine(line()).rest);
                         !defined.name.empty())
                    definitions.add(defined.name, defined.replacement);
            }
            else if (inBlock ? !isOneOf(name, kTestingDirectives) : isOneOf(name, kExpandingDirectives))
                evaluated.push_back(directiveOfLine(line()).rest);
        });
    definitions.index();
    // What a definition whose line starts there expands to.
    const auto replacementOfLine = [&](size_t start)
    {
        size_t end = 0;
        return macroDefinedBy(directiveOfLine(logicalLine(text, start, joined, end)).rest).replacement;
    };
    // Only the counter and the macros defined in the text lead on: a word that
    // names neither is passed over without being kept.
    std::vector<uint32_t>& pending = tables.pending;
    pending.clear();
    bool reached = false;
    const auto reach = [&](std::string_view word)
    {
        if (word == kCounter)
            reached = true;
        else if (const uint32_t first = definitions.firstNotSeen(word); first != Definitions::kNone)
            pending.push_back(first);
        return !reached;
    };
    for (const std::string_view directive : evaluated)
        if (forEachExpandedWord(directive, reach); reached)
            return true;
    while (!pending.empty())
    {
        // A "defined" that a condition gets from a macro tests the next word
        // as one written there does.
        uint32_t definition = pending.back();
        pending.pop_back();
        for (; definition != Definitions::kNone; definition = definitions.next(definition))
            if (forEachExpandedWord(definitions.replacement(definition, replacementOfLine), reach); reached)
                return true;
    }
    return false;
}

// The name of the directive on the line that holds `index` (the word after the
// hash that opens the line, blanks aside), or empty when the line is no directive.
std::string_view directiveNameOfLine(std::string_view text, size_t index)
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
    return text.substr(at, end - at);
}

// Whether the word at `index` is a name that its directive only tests: the
// name of "#ifdef", "#ifndef", "#elifdef" or "#elifndef", or the name after
// "defined" (in parentheses or not) in an "#if" or "#elif" line.
bool isOnlyTested(std::string_view text, size_t index)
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
    const std::string_view before = text.substr(at, end - at);
    const std::string_view directive = directiveNameOfLine(text, at);
    if (before == kDefined)
        return directive == "if" || directive == "elif";
    return !parenthesised && isOneOf(before, kTestingDirectives) && directive == before;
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
bool listedWordMatters(std::string_view text, const char* listed, size_t index)
{
    // A macro that is only tested gets no value that could differ.
    if (isOneOf(std::string_view(listed), kMacroWords))
        return !isOnlyTested(text, index);
    // A directive is read alike by the pre-processing and by the compile.
    return !isDirectivePragma(listed) || !namesAPragmaDirective(text, index);
}

// Whether the word before the one that starts at `index` (whatever stands
// between them) is `word`.
bool previousWordIs(std::string_view text, size_t index, std::string_view word)
{
    size_t end = index;
    while (end > 0 && !isWordCharacter(text[end - 1]))
        --end;
    size_t start = end;
    while (start > 0 && isWordCharacter(text[start - 1]))
        --start;
    return text.substr(start, end - start) == word;
}

// A word the check looks for, found through two neighbouring bytes of it (its
// anchor) that are rare in code: the scan reads the text for the anchors alone.
struct SoughtWord
{
    std::string_view word;
    size_t anchor; // where the anchor stands in the word
};

constexpr SoughtWord sought(std::string_view word, std::string_view anchor)
{
    return {word, word.find(anchor)};
}

// Every listed word ends with "__" after one of 'E', 'P', 'R', 'L', or holds
// "gm", "cr" or "cy": the anchors that the scan's filter below knows.
constexpr SoughtWord kSought[] = {
    sought("__DATE__", "E__"),    sought("__TIME__", "E__"),      sought("__TIMESTAMP__", "P__"),
    sought("__COUNTER__", "R__"), sought("__BASE_FILE__", "E__"), sought("__INCLUDE_LEVEL__", "L__"),
    sought("push_macro", "cr"),   sought("pop_macro", "cr"),      sought("_Pragma", "gm"),
    sought("__pragma", "gm"),     sought(kDependencyWord, "cy")};
static_assert(std::size(kSought) == std::size(kWords) + std::size(kPragmaOperators) + 1,
              "each word the check looks for has its anchor");

// The anchors that anchorsOfBlock finds.
constexpr std::string_view kAnchors[] = {"E__", "P__", "R__", "L__", "gm", "cr", "cy"};

constexpr bool everyAnchorIsFound()
{
    for (const SoughtWord& entry : kSought)
    {
        bool known = false;
        for (const std::string_view anchor : kAnchors)
            known = known || (entry.anchor != std::string_view::npos &&
                              entry.word.substr(entry.anchor, anchor.size()) == anchor);
        if (!known)
            return false;
    }
    return true;
}
static_assert(everyAnchorIsFound(), "the scan finds every sought word's anchor");

// The sought word whose anchor stands at `at`, as a whole word of the text, or empty.
std::string_view soughtWordAnchoredAt(std::string_view text, size_t at, size_t& start)
{
    for (const SoughtWord& entry : kSought)
    {
        if (at < entry.anchor || text[at] != entry.word[entry.anchor] ||
            text[at + 1] != entry.word[entry.anchor + 1])
            continue;
        start = at - entry.anchor;
        const size_t end = start + entry.word.size();
        if (end <= text.size() && text.compare(start, entry.word.size(), entry.word) == 0 &&
            (start == 0 || !isWordCharacter(text[start - 1])) &&
            (end == text.size() || !isWordCharacter(text[end])))
            return entry.word;
    }
    return {};
}

// Sixteen bytes of the text at once: the compiler's portable vectors, which
// each target turns into its own instructions.
using Bytes = unsigned char __attribute__((vector_size(16)));
constexpr size_t kBlock = sizeof(Bytes);

Bytes load(const char* at)
{
    Bytes bytes;
    std::memcpy(&bytes, at, sizeof bytes);
    return bytes;
}

Bytes splat(char c)
{
    Bytes bytes{};
    return bytes + static_cast<unsigned char>(c);
}

// Marks the positions of the block at `at` where an anchor may stand, a
// non-zero byte each in `marks`; false when there is none. The text holds at
// least kBlock + 2 bytes from `at`.
bool anchorsOfBlock(const char* at, unsigned char (&marks)[kBlock])
{
    const Bytes here = load(at);
    const Bytes next = load(at + 1);
    const Bytes after = load(at + 2);
    const auto beforeUnderscores =
        (here == splat('E')) | (here == splat('P')) | (here == splat('R')) | (here == splat('L'));
    const auto found = (beforeUnderscores & (next == splat('_')) & (after == splat('_'))) |
                       ((here == splat('g')) & (next == splat('m'))) |
                       ((here == splat('c')) & ((next == splat('r')) | (next == splat('y'))));
    uint64_t halves[2];
    std::memcpy(halves, &found, sizeof halves);
    if ((halves[0] | halves[1]) == 0)
        return false;
    std::memcpy(marks, &found, sizeof marks);
    return true;
}

// Calls `visit(word, start)` for each sought word of the text, in order,
// until it returns false.
template <typename Visit> void forEachSoughtWord(std::string_view text, Visit visit)
{
    const auto visitAt = [&](size_t at)
    {
        size_t start = 0;
        const std::string_view word = soughtWordAnchoredAt(text, at, start);
        return word.empty() || visit(word, start);
    };
    size_t at = 0;
    unsigned char marks[kBlock];
    for (; at + kBlock + 2 <= text.size(); at += kBlock)
        if (anchorsOfBlock(text.data() + at, marks))
            for (size_t lane = 0; lane < kBlock; ++lane)
                if (marks[lane] != 0 && !visitAt(at + lane))
                    return;
    for (; at + 1 < text.size(); ++at)
        if (!visitAt(at))
            return;
}
} // namespace

std::string KeptMacrosCheck::find(std::string_view text)
{
    thread_local Workspace workspace;
    return find(text, workspace);
}

std::string KeptMacrosCheck::find(std::string_view text, Workspace& workspace)
{
    std::string found;
    // Worked out once, at the first "__COUNTER__": 0 not yet, 1 it matters, -1 it does not.
    int counterMatters = 0;
    forEachSoughtWord(text,
                      [&](std::string_view word, size_t index)
                      {
                          if (const char* listed = listedWordAt(word))
                          {
                              if (word == kCounter)
                              {
                                  if (counterMatters == 0)
                                      counterMatters =
                                          counterReachesEvaluatedDirective(text, workspace.tables()) ? 1 : -1;
                                  if (counterMatters > 0)
                                      found = listed;
                              }
                              else if (listedWordMatters(text, listed, index))
                                  found = listed;
                          }
                          else if (isOneOf(word, kPragmaOperators))
                          {
                              if (argumentHoldsOnce(text, index + word.size()))
                                  found = kOncePragma;
                          }
                          else if (previousWordIs(text, index, "GCC"))
                              found = kDependencyPragma;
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

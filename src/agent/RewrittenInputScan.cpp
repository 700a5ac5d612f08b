#include "agent/RewrittenInputScan.h"

#include "agent/IncludeDirectiveScan.h"
#include "agent/RewrittenInputLexer.h"
#include "platform/MappedFile.h"

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string_view>
#include <vector>

namespace Quarn::Agent
{
namespace
{
constexpr const char* kUnreadable = "include";
// The largest text read whole into memory (a source with heavy header-only
// libraries pre-processed with its macros kept is some MiB).
constexpr size_t kLargestTextReadWhole = size_t(64) * 1024 * 1024;
constexpr const char* kBrokenBlock = "include";
constexpr std::string_view kExpandedOpening = "#if 0 /* expanded by -frewrite-includes */";
constexpr std::string_view kExpandedClosing = "#endif /* expanded by -frewrite-includes */";
constexpr std::string_view kDisabledOpening = "#if 0 /* disabled by -frewrite-includes */";
constexpr std::string_view kDisabledClosing = "#endif /* disabled by -frewrite-includes */";
constexpr std::string_view kDisabledInner = "#if 0";
constexpr std::string_view kDisabledInnerEnd = "#endif";
// The constant conditions the rewriter writes for the ones it evaluated.
constexpr std::string_view kEvaluatedConditions[] = {
    "#if 0 /* evaluated by -frewrite-includes */", "#if 1 /* evaluated by -frewrite-includes */",
    "#elif 0 /* evaluated by -frewrite-includes */", "#elif 1 /* evaluated by -frewrite-includes */"};

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\f' || c == '\v';
}

bool isIdentifierCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '$' || static_cast<unsigned char>(c) >= 0x80;
}

bool isTrigraphEnd(char c)
{
    return c != '\0' && std::strchr("=/'()!<>-", c) != nullptr;
}

bool isTrigraphAt(std::string_view text, size_t index)
{
    return text[index] == '?' && index + 2 < text.size() && text[index + 1] == '?' &&
           isTrigraphEnd(text[index + 2]);
}

bool hasTrigraph(std::string_view text)
{
    for (size_t index = text.find("??"); index != std::string::npos; index = text.find("??", index + 1))
        if (isTrigraphAt(text, index))
            return true;
    return false;
}

bool hasLoneCarriageReturn(std::string_view text)
{
    for (size_t index = text.find('\r'); index != std::string::npos; index = text.find('\r', index + 1))
        if (index + 1 == text.size() || text[index + 1] != '\n')
            return true;
    return false;
}

// The text as a compiler that reads trigraphs reads it; `replacements` gets
// where each replaced character stands in it, in order.
std::string withTrigraphsReplaced(std::string_view text, std::vector<size_t>& replacements)
{
    static const std::string kEnds = "=/'()!<>-";
    static const std::string kReplacements = "#\\^[]|{}~";
    std::string replaced;
    replaced.reserve(text.size());
    replacements.clear();
    // Where the characters not yet copied begin.
    size_t run = 0;
    for (size_t index = text.find("??"); index != std::string_view::npos; index = text.find("??", index + 1))
    {
        if (!isTrigraphAt(text, index))
            continue;
        replaced.append(text, run, index - run);
        replacements.push_back(replaced.size());
        replaced += kReplacements[kEnds.find(text[index + 2])];
        index += 2;
        run = index + 1;
    }
    replaced.append(text, run, std::string_view::npos);
    return replaced;
}

// Where a character stands next in a text, from a position on that only grows.
class NextCharacter
{
public:
    NextCharacter(std::string_view text, char c) : where(text), character(c) {}

    // The position of the next one from `from` on, or the text's size.
    size_t from(size_t from)
    {
        if (!known || next < from)
        {
            const void* found = std::memchr(where.data() + from, character, where.size() - from);
            next = found ? static_cast<size_t>(static_cast<const char*>(found) - where.data()) : where.size();
            known = true;
        }
        return next;
    }

private:
    std::string_view where;
    char character;
    size_t next = 0;
    bool known = false;
};

// The logical lines: backslash-newline splices joined (blanks may stand
// between the two), CR LF read as LF. `reverted` tells which lines hold what
// the compiler reverts inside a raw string literal: a splice they were joined
// by, or one of the replacements (positions in the text, in order). A line that
// nothing joined is a view of the text; the others are copied into `joined`.
struct LogicalLines
{
    std::vector<std::string_view> lines;
    std::vector<bool> reverted;
    // The joined lines one after another: never longer than the text, whose
    // size it is given at once, so that the views of it stay valid.
    std::string joined;

    LogicalLines(std::string_view text, const std::vector<size_t>& replacements)
    {
        size_t count = 1;
        const char* const textEnd = text.data() + text.size();
        for (const char* at = text.data(); at != textEnd; ++at, ++count)
        {
            at = static_cast<const char*>(std::memchr(at, '\n', static_cast<size_t>(textEnd - at)));
            if (at == nullptr)
                break;
        }
        lines.reserve(count);
        reverted.reserve(count);
        // The current line: the characters from `run` on not yet copied; once
        // something joined it, it goes on in `joined` from `joinedStart`.
        size_t run = 0;
        bool copied = false;
        size_t joinedStart = 0;
        bool lineReverted = false;
        // Copies the characters up to `end` (which the compiler drops) into the joined line.
        const auto join = [&](size_t end)
        {
            if (!copied)
            {
                if (joined.capacity() < text.size())
                    joined.reserve(text.size());
                joinedStart = joined.size();
                copied = true;
            }
            joined.append(text, run, end - run);
        };
        const auto endLine = [&](size_t end)
        {
            if (copied)
            {
                joined.append(text, run, end - run);
                lines.emplace_back(joined.data() + joinedStart, joined.size() - joinedStart);
            }
            else
                lines.push_back(text.substr(run, end - run));
            reverted.push_back(lineReverted);
            copied = false;
            lineReverted = false;
        };
        // Only backslashes, carriage returns and line ends join or end lines:
        // the next of each is looked for at once, and the text between read as it is.
        NextCharacter backslash(text, '\\');
        NextCharacter carriageReturn(text, '\r');
        NextCharacter lineEnd(text, '\n');
        auto replacement = replacements.begin();
        for (size_t from = 0; from < text.size();)
        {
            size_t index = std::min({backslash.from(from), carriageReturn.from(from), lineEnd.from(from)});
            // The replacements up to the character read (the end: the last one).
            for (const size_t last = std::min(index, text.size() - 1);
                 replacement != replacements.end() && *replacement <= last; ++replacement)
                lineReverted = true;
            if (index == text.size())
                break;
            const char c = text[index];
            if (c == '\\')
            {
                size_t next = index + 1;
                while (next < text.size() && isBlank(text[next]))
                    ++next;
                if (next < text.size() && text[next] == '\r' && next + 1 < text.size() &&
                    text[next + 1] == '\n')
                    ++next;
                if (next < text.size() && text[next] == '\n')
                {
                    join(index);
                    index = next;
                    run = next + 1;
                    lineReverted = true;
                }
            }
            else if (c == '\r' && index + 1 < text.size() && text[index + 1] == '\n')
            {
                // The line ends at the LF: what stands before the CR is all of it.
                for (; replacement != replacements.end() && *replacement <= index + 1; ++replacement)
                    lineReverted = true;
                endLine(index);
                ++index;
                run = index + 1;
            }
            else if (c == '\n')
            {
                endLine(index);
                run = index + 1;
            }
            from = index + 1;
        }
        endLine(text.size());
    }
};

// The line without the blanks and the block comments closed on it that stand
// before its first token, or the line itself when a comment stays open.
std::string_view withoutLeadingBlanksAndComments(std::string_view line)
{
    size_t index = 0;
    while (index < line.size())
    {
        if (isBlank(line[index]))
            ++index;
        else if (line.compare(index, 2, "/*") == 0)
        {
            const size_t close = line.find("*/", index + 2);
            if (close == std::string_view::npos)
                return line;
            index = close + 2;
        }
        else
            break;
    }
    return line.substr(index);
}

// The directive's name when the visible line is one ("#" or "%:" first), or
// empty; a view of the line.
std::string_view directiveName(std::string_view visible)
{
    size_t index = 0;
    while (index < visible.size() && isBlank(visible[index]))
        ++index;
    if (visible.compare(index, 1, "#") == 0)
        index += 1;
    else if (visible.compare(index, 2, "%:") == 0)
        index += 2;
    else
        return std::string_view();
    while (index < visible.size() && isBlank(visible[index]))
        ++index;
    size_t end = index;
    while (end < visible.size() && isIdentifierCharacter(visible[end]))
        ++end;
    return visible.substr(index, end - index);
}

bool isEvaluatedCondition(std::string_view line)
{
    for (const std::string_view condition : kEvaluatedConditions)
        if (line == condition)
            return true;
    return false;
}

// The name of a directive in a line read as it stands: blanks and comments
// closed on the line may stand before and after the hash; a comment left open
// after the hash may hide any name: "if". A view of the line, or of "if".
std::string_view exactDirectiveName(std::string_view line)
{
    size_t index = 0;
    bool afterHash = false;
    while (index < line.size())
    {
        if (isBlank(line[index]))
            ++index;
        else if (line.compare(index, 2, "/*") == 0)
        {
            const size_t close = line.find("*/", index + 2);
            if (close == std::string::npos)
                return afterHash ? std::string_view("if") : std::string_view();
            index = close + 2;
        }
        else if (!afterHash && (line[index] == '#' || line.compare(index, 2, "%:") == 0))
        {
            index += line[index] == '#' ? 1 : 2;
            afterHash = true;
        }
        else
            break;
    }
    size_t end = index;
    while (afterHash && end < line.size() && isIdentifierCharacter(line[end]))
        ++end;
    return line.substr(index, end - index);
}

// How the compiler may read the text: in C++ or C.
struct Reading
{
    bool cplusplus = true;
};

class Scan
{
public:
    Scan(const LogicalLines& textLines, Reading how)
        : lines(textLines.lines), reverted(textLines.reverted), reading(how), lexer(how.cplusplus),
          directives(true)
    {
    }

    std::string run()
    {
        for (size_t next = 0; next < lines.size() && directives.found().empty();)
        {
            const std::string_view line = lines[next];
            // The rewriter keeps what stood before the directive it comments
            // out: blanks, and comments the compiler reads as blanks.
            const std::string_view opening = withoutLeadingBlanksAndComments(line);
            if (!exact && unit.empty() && !lexer.open() &&
                (opening == kExpandedOpening || opening == kDisabledOpening))
            {
                const size_t after = blockEnd(next, opening == kExpandedOpening);
                if (after == 0)
                    return kBrokenBlock;
                next = after;
                continue;
            }
            readLine(line, reverted[next]);
            ++next;
        }
        // A hash alone before a comment that never closes may yet be followed by any name.
        if (lexer.inBlockComment() && directiveName(unit).empty() && directiveName(unit + "x") == "x")
            conditionsConstant = false;
        feed(unit);
        directives.finish();
        if (!directives.found().empty())
            return directives.found();
        return conditionsConstant ? std::string() : directives.fileOperatorSeen();
    }

    // Whether the text holds what C reads otherwise than C++ (see RewrittenInputLexer).
    bool metLanguageDifference() const { return lexer.metLanguageDifference(); }

private:
    // The line after the rewriter's block that opens at `opening`, or 0 when
    // the lines there are not exactly the rewriter's.
    size_t blockEnd(size_t opening, bool expanded) const
    {
        if (expanded)
            return blockEndFrom(opening + 1, true, false);
        // A disabled condition; or a disabled #elif behind an "#if 0" of the
        // rewriter's (a source's own "#if 0" is a condition like any other).
        if (const size_t end = blockEndFrom(opening + 1, false, false))
            return end;
        if (opening + 1 < lines.size() && lines[opening + 1] == kDisabledInner)
            return blockEndFrom(opening + 2, false, true);
        return 0;
    }

    // The same from the block's directive line at `index`.
    size_t blockEndFrom(size_t index, bool expanded, bool elif) const
    {
        index = directiveEnd(index, expanded, elif);
        if (index == 0)
            return 0;
        if (!expanded)
        {
            if (index >= lines.size() || lines[index] != kDisabledInnerEnd)
                return 0;
            ++index;
        }
        if (index >= lines.size() || lines[index] != (expanded ? kExpandedClosing : kDisabledClosing))
            return 0;
        return index + 1;
    }

    // The line after the one directive of a block, which starts at `index`:
    // the expected directive, whose comments may go on over lines (the
    // rewriter copies the directive up to its line's end) but leave nothing
    // open; or 0.
    size_t directiveEnd(size_t index, bool expanded, bool elif) const
    {
        RewrittenInputLexer directive(reading.cplusplus);
        std::string visible;
        LexedLine lexedLine;
        for (; index < lines.size(); ++index)
        {
            directive.lex(lines[index], reverted[index], lexedLine);
            if (lexedLine.ambiguous)
                return 0;
            visible += lexedLine.visible;
            if (!directive.open())
                return isBlockDirective(visible, expanded, elif) ? index + 1 : 0;
        }
        return 0;
    }

    static bool isBlockDirective(const std::string& visible, bool expanded, bool elif)
    {
        const std::string_view name = directiveName(visible);
        if (!expanded)
            return name == (elif ? "elif" : "if");
        if (name == "pragma")
            return visible.find("once") != std::string::npos ||
                   visible.find("system_header") != std::string::npos;
        return name == "include" || name == "include_next" || name == "import";
    }

    // One logical line; a block comment or raw string literal that goes on
    // joins the lines it spans into one unit, as the compiler reads them.
    void readLine(std::string_view line, bool lineReverted)
    {
        if (exact)
        {
            readExactly(line);
            return;
        }
        const bool unitStarts = unit.empty() && !lexer.open();
        lexer.lex(line, lineReverted, lexed);
        if (lexed.ambiguous)
        {
            feed(unit);
            unit.clear();
            exact = true;
            readExactly(line);
            return;
        }
        // A unit of this line alone is read where the lexer left it.
        const bool alone = unit.empty() && !lexer.open();
        if (!alone)
            unit += lexed.visible;
        const std::string_view text = alone ? std::string_view(lexed.visible) : std::string_view(unit);
        unitIsOneLine = unitStarts;
        // A view of the unit, which stays as it is until it is cleared below.
        const std::string_view name = directiveName(text);
        if (lexer.open() && (name == "error" || name == "warning"))
        {
            // The compiler takes the rest of such a line as its text: no comment opens.
            exact = true;
            lexer.close();
        }
        else if (lexer.open())
            return; // the unit's name is known once its comment or literal closes

        if ((name == "if" || name == "elif") && !(unitIsOneLine && isEvaluatedCondition(line)))
            conditionsConstant = false;
        // The rest of an error or warning line is the message's text, never a
        // directive ("# error missing or nested #include config_def").
        if (name == "error" || name == "warning")
            feed("#" + std::string(name));
        else
            feed(text);
        unit.clear();
    }

    void readExactly(std::string_view line)
    {
        const std::string_view name = exactDirectiveName(line);
        if ((name == "if" || name == "elif") && !isEvaluatedCondition(line))
            conditionsConstant = false;
        feed(line);
    }

    void feed(std::string_view text)
    {
        if (text.empty() || directives.feed(text))
            return;
        directives.feed('\n');
    }

    const std::vector<std::string_view>& lines;
    const std::vector<bool>& reverted;
    Reading reading;
    RewrittenInputLexer lexer;
    IncludeDirectiveScan directives;
    // The line read last, kept to reuse its room.
    LexedLine lexed;
    // The visible text of the lines that a block comment or raw string literal joins, not yet fed.
    std::string unit;
    bool unitIsOneLine = true;
    // Once set, every line is read as it stands, as IncludeDirectiveScan reads it.
    bool exact = false;
    // Whether every condition the compiler evaluates is a constant of the rewriter.
    bool conditionsConstant = true;
};

// The first find in the text read in C++, and in C too where the two differ;
// `replacements` are where trigraphs were replaced in it.
std::string findInEitherLanguage(std::string_view text, const std::vector<size_t>& replacements)
{
    const LogicalLines lines(text, replacements);
    Scan cplusplus(lines, Reading{true});
    const std::string found = cplusplus.run();
    if (!found.empty() || !cplusplus.metLanguageDifference())
        return found;
    return Scan(lines, Reading{false}).run();
}
} // namespace

std::string RewrittenInputScan::find(std::string_view text)
{
    if (hasLoneCarriageReturn(text))
    {
        std::istringstream stream{std::string(text)};
        return IncludeDirectiveScan::find(stream);
    }
    std::string found = findInEitherLanguage(text, {});
    // The compiler may read trigraphs or not ("/Zc:trigraphs"): both readings
    // must be free of directives. Inside a raw string literal the compiler
    // reverts the replacements: a literal on a line that held one is not followed.
    if (found.empty() && hasTrigraph(text))
    {
        std::vector<size_t> replacements;
        const std::string replaced = withTrigraphsReplaced(text, replacements);
        found = findInEitherLanguage(replaced, replacements);
    }
    return found;
}

std::string RewrittenInputScan::findInFile(const std::string& path)
{
    const Platform::MappedFile mapped(path, kLargestTextReadWhole);
    // A larger text is read as it streams in, with no exception.
    if (mapped.isTooLarge())
        return IncludeDirectiveScan::findInFile(path);
    if (!mapped.isOpen())
        return kUnreadable;
    return find(mapped.text());
}
} // namespace Quarn::Agent

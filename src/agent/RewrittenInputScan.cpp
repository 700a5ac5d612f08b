#include "agent/RewrittenInputScan.h"

#include "agent/IncludeDirectiveScan.h"

#include <fstream>
#include <iterator>
#include <sstream>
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
constexpr const char* kExpandedOpening = "#if 0 /* expanded by -frewrite-includes */";
constexpr const char* kExpandedClosing = "#endif /* expanded by -frewrite-includes */";
constexpr const char* kDisabledOpening = "#if 0 /* disabled by -frewrite-includes */";
constexpr const char* kDisabledClosing = "#endif /* disabled by -frewrite-includes */";
constexpr const char* kDisabledInner = "#if 0";
constexpr const char* kDisabledInnerEnd = "#endif";
// The constant conditions the rewriter writes for the ones it evaluated.
const char* const kEvaluatedConditions[] = {
    "#if 0 /* evaluated by -frewrite-includes */", "#if 1 /* evaluated by -frewrite-includes */",
    "#elif 0 /* evaluated by -frewrite-includes */", "#elif 1 /* evaluated by -frewrite-includes */"};

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\f' || c == '\v';
}

std::string withoutLeadingBlanks(const std::string& line)
{
    size_t index = 0;
    while (index < line.size() && isBlank(line[index]))
        ++index;
    return line.substr(index);
}

bool isIdentifierCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '$' || static_cast<unsigned char>(c) >= 0x80;
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool hasTrigraphOrLoneCarriageReturn(const std::string& text)
{
    static const std::string kTrigraphEnds = "=/'()!<>-";
    for (size_t index = 0; index < text.size(); ++index)
    {
        if (text[index] == '\r' && (index + 1 == text.size() || text[index + 1] != '\n'))
            return true;
        if (text[index] == '?' && index + 2 < text.size() && text[index + 1] == '?' &&
            kTrigraphEnds.find(text[index + 2]) != std::string::npos)
            return true;
    }
    return false;
}

// The logical lines: backslash-newline splices joined (blanks may stand
// between the two), CR LF read as LF.
std::vector<std::string> logicalLines(const std::string& text)
{
    std::vector<std::string> lines(1);
    for (size_t index = 0; index < text.size(); ++index)
    {
        const char c = text[index];
        if (c == '\\')
        {
            size_t next = index + 1;
            while (next < text.size() && isBlank(text[next]))
                ++next;
            if (next < text.size() && text[next] == '\r' && next + 1 < text.size() && text[next + 1] == '\n')
                ++next;
            if (next < text.size() && text[next] == '\n')
            {
                index = next;
                continue;
            }
        }
        if (c == '\r' && index + 1 < text.size() && text[index + 1] == '\n')
            continue;
        if (c == '\n')
            lines.emplace_back();
        else
            lines.back() += c;
    }
    return lines;
}

// One logical line read as the compiler reads it: comments become a blank,
// literals stay. `inComment` carries a block comment from line to line.
struct LexedLine
{
    std::string visible;
    // Something the compiler may read otherwise (a raw string literal, an
    // apostrophe after a number that may be a digit separator).
    bool ambiguous = false;
};

size_t endOfLiteral(const std::string& line, size_t start, char quote)
{
    size_t index = start + 1;
    while (index < line.size() && line[index] != quote)
        index += line[index] == '\\' ? 2 : 1;
    return index < line.size() ? index + 1 : line.size();
}

bool isRawStringPrefix(const std::string& identifier)
{
    return identifier == "R" || identifier == "LR" || identifier == "uR" || identifier == "UR" ||
           identifier == "u8R";
}

// Moves the identifier or number that ends before `c` on by `c`: a number
// (pp-number) begins with a digit or a "." before one and takes identifier
// characters, "." and a sign after an exponent's letter.
void advanceToken(std::string& token, bool& number, char c, char next)
{
    if (number && (isIdentifierCharacter(c) || c == '.' ||
                   ((c == '+' || c == '-') && (token.back() == 'e' || token.back() == 'E' ||
                                               token.back() == 'p' || token.back() == 'P'))))
    {
        token += c;
        return;
    }
    const bool identifier = !token.empty() && !number;
    if ((isDigit(c) && !identifier) || (c == '.' && isDigit(next)))
    {
        number = true;
        token.assign(1, c);
        return;
    }
    number = false;
    if (isIdentifierCharacter(c))
        token = identifier ? token + c : std::string(1, c);
    else
        token.clear();
}

LexedLine lexLine(const std::string& line, bool& inComment)
{
    LexedLine lexed;
    std::string token; // the identifier or number that ends at the current character
    bool number = false;
    size_t index = 0;
    while (index < line.size())
    {
        if (inComment)
        {
            const size_t end = line.find("*/", index);
            if (end == std::string::npos)
                return lexed;
            inComment = false;
            lexed.visible += ' ';
            index = end + 2;
            continue;
        }
        const char c = line[index];
        const char next = index + 1 < line.size() ? line[index + 1] : '\0';
        if (c == '/' && (next == '*' || next == '/'))
        {
            lexed.visible += ' ';
            if (next == '/')
                return lexed;
            inComment = true;
            index += 2;
            token.clear();
            number = false;
            continue;
        }
        if (c == '"' || c == '\'')
        {
            if ((c == '"' && !number && isRawStringPrefix(token)) ||
                (c == '\'' && number && isIdentifierCharacter(next)))
            {
                lexed.ambiguous = true;
                return lexed;
            }
            const size_t end = endOfLiteral(line, index, c);
            lexed.visible.append(line, index, end - index);
            index = end;
            token.clear();
            number = false;
            continue;
        }
        advanceToken(token, number, c, next);
        lexed.visible += c;
        ++index;
    }
    return lexed;
}

// The directive's name when the visible line is one ("#" or "%:" first), or empty.
std::string directiveName(const std::string& visible)
{
    size_t index = 0;
    while (index < visible.size() && isBlank(visible[index]))
        ++index;
    if (visible.compare(index, 1, "#") == 0)
        index += 1;
    else if (visible.compare(index, 2, "%:") == 0)
        index += 2;
    else
        return std::string();
    while (index < visible.size() && isBlank(visible[index]))
        ++index;
    size_t end = index;
    while (end < visible.size() && isIdentifierCharacter(visible[end]))
        ++end;
    return visible.substr(index, end - index);
}

bool isEvaluatedCondition(const std::string& line)
{
    for (const char* condition : kEvaluatedConditions)
        if (line == condition)
            return true;
    return false;
}

// The name of a directive in a line read as it stands: blanks and comments
// closed on the line may stand before and after the hash; a comment left open
// after the hash may hide any name: "if".
std::string exactDirectiveName(const std::string& line)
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
                return afterHash ? "if" : std::string();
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

class Scan
{
public:
    explicit Scan(const std::vector<std::string>& textLines) : lines(textLines), directives(true) {}

    std::string run()
    {
        for (size_t next = 0; next < lines.size() && directives.found().empty();)
        {
            const std::string& line = lines[next];
            // The rewriter keeps the blanks that stood before the directive it comments out.
            const std::string opening = withoutLeadingBlanks(line);
            if (!exact && unit.empty() && (opening == kExpandedOpening || opening == kDisabledOpening))
            {
                const size_t after = blockEnd(next, opening == kExpandedOpening);
                if (after == 0)
                    return kBrokenBlock;
                next = after;
                continue;
            }
            readLine(line);
            ++next;
        }
        // A hash alone before a comment that never closes may yet be followed by any name.
        if (inComment && directiveName(unit).empty() && directiveName(unit + "x") == "x")
            conditionsConstant = false;
        feed(unit);
        directives.finish();
        if (!directives.found().empty())
            return directives.found();
        return conditionsConstant ? std::string() : directives.fileOperatorSeen();
    }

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
        if (index >= lines.size() || !isBlockDirective(lines[index], expanded, elif))
            return 0;
        ++index;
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

    // The one directive of a block: the expected one, leaving no comment open.
    static bool isBlockDirective(const std::string& line, bool expanded, bool elif)
    {
        bool open = false;
        const LexedLine lexed = lexLine(line, open);
        if (open || lexed.ambiguous)
            return false;
        const std::string name = directiveName(lexed.visible);
        if (!expanded)
            return name == (elif ? "elif" : "if");
        if (name == "pragma")
            return lexed.visible.find("once") != std::string::npos ||
                   lexed.visible.find("system_header") != std::string::npos;
        return name == "include" || name == "include_next" || name == "import";
    }

    // One logical line; a block comment that goes on joins the lines it spans
    // into one unit, as the compiler reads them.
    void readLine(const std::string& line)
    {
        if (exact)
        {
            readExactly(line);
            return;
        }
        const bool unitStarts = unit.empty() && !inComment;
        LexedLine lexed = lexLine(line, inComment);
        if (lexed.ambiguous)
        {
            feed(unit);
            unit.clear();
            exact = true;
            readExactly(line);
            return;
        }
        unit += lexed.visible;
        unitIsOneLine = unitStarts;
        const std::string name = directiveName(unit);
        if (inComment && (name == "error" || name == "warning"))
        {
            // The compiler takes the rest of such a line as its text: no comment opens.
            exact = true;
            inComment = false;
        }
        else if (inComment)
            return; // the unit's name is known once its comment closes

        if ((name == "if" || name == "elif") && !(unitIsOneLine && isEvaluatedCondition(line)))
            conditionsConstant = false;
        // The rest of an error or warning line is the message's text, never a
        // directive ("# error missing or nested #include config_def").
        if (name == "error" || name == "warning")
            feed("#" + name);
        else
            feed(unit);
        unit.clear();
    }

    void readExactly(const std::string& line)
    {
        const std::string name = exactDirectiveName(line);
        if ((name == "if" || name == "elif") && !isEvaluatedCondition(line))
            conditionsConstant = false;
        feed(line);
    }

    void feed(const std::string& text)
    {
        if (text.empty())
            return;
        for (const char c : text)
            if (directives.feed(c))
                return;
        directives.feed('\n');
    }

    const std::vector<std::string>& lines;
    IncludeDirectiveScan directives;
    // The visible text of the lines that a block comment joins, not yet fed.
    std::string unit;
    bool unitIsOneLine = true;
    bool inComment = false;
    // Once set, every line is read as it stands, as IncludeDirectiveScan reads it.
    bool exact = false;
    // Whether every condition the compiler evaluates is a constant of the rewriter.
    bool conditionsConstant = true;
};
} // namespace

std::string RewrittenInputScan::find(const std::string& text)
{
    if (hasTrigraphOrLoneCarriageReturn(text))
    {
        std::istringstream stream(text);
        return IncludeDirectiveScan::find(stream);
    }
    return Scan(logicalLines(text)).run();
}

std::string RewrittenInputScan::findInFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file)
        return kUnreadable;
    // A larger text is read as it streams in, with no exception.
    if (file.tellg() > static_cast<std::streamoff>(kLargestTextReadWhole))
        return IncludeDirectiveScan::findInFile(path);
    file.seekg(0);
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad())
        return kUnreadable;
    return find(text);
}
} // namespace Quarn::Agent

#include "agent/IncludeDirectiveScan.h"

#include <algorithm>
#include <fstream>
#include <string_view>

namespace Quarn::Agent
{
namespace
{
// Longer names are no directive of interest.
constexpr size_t kLongestName = 16;
// Longer words are no operator of interest.
constexpr size_t kLongestWord = 32;
// What a file that cannot be read counts as holding.
constexpr const char* kUnreadable = "include";

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\f' || c == '\v' || c == '\r';
}

// What the compiler may take as a blank between "#" and a directive's name:
// also a NUL byte and any byte of a character beyond ASCII (the Unicode spaces).
bool isBlankAfterHash(char c)
{
    return isBlank(c) || c == '\0' || static_cast<unsigned char>(c) >= 0x80;
}

bool isNameStart(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// What a character is to the runs that feed(std::string_view) takes at once,
// looked up: a name character, one that begins a trigraph, a splice, a "%:"
// or a "#" (a mark), or neither.
enum class Kind : unsigned char
{
    Other,
    Name,
    Mark
};

struct Kinds
{
    Kind of[256] = {};
};

constexpr Kinds kKinds = []
{
    Kinds kinds;
    for (int value = 0; value < 256; ++value)
    {
        const char c = static_cast<char>(value);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || (c >= '0' && c <= '9') ||
            c == '$')
            kinds.of[value] = Kind::Name;
        else if (c == '?' || c == '\\' || c == '%' || c == '#')
            kinds.of[value] = Kind::Mark;
    }
    return kinds;
}();

Kind kindOf(char c)
{
    return kKinds.of[static_cast<unsigned char>(c)];
}

bool isNameCharacter(char c)
{
    return kindOf(c) == Kind::Name;
}

bool isFileDirective(const std::string& name)
{
    return name == "include" || name == "import" || name == "include_next" || name == "embed";
}

// The operators that ask whether a file exists, wherever they stand.
// Compared as views: most words differ in length, which is checked first.
constexpr std::string_view kFileOperators[] = {"__has_include", "__has_include_next", "__has_embed"};
constexpr std::string_view kDependencyWord = "dependency";
constexpr std::string_view kDependencyWordBefore = "GCC";

bool isFileOperator(std::string_view word)
{
    for (const std::string_view fileOperator : kFileOperators)
        if (word == fileOperator)
            return true;
    return false;
}

constexpr const char* kDependencyPragma = "pragma GCC dependency";
} // namespace

IncludeDirectiveScan::IncludeDirectiveScan(bool acceptFileOperators) : acceptOperators(acceptFileOperators) {}

std::string IncludeDirectiveScan::find(std::istream& text)
{
    IncludeDirectiveScan scan;
    char buffer[65536];
    while (text)
    {
        text.read(buffer, sizeof(buffer));
        if (scan.feed(std::string_view(buffer, static_cast<size_t>(text.gcount()))))
            return scan.found();
    }
    scan.finish();
    return scan.found();
}

std::string IncludeDirectiveScan::findInFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::string found = file ? find(file) : std::string();
    if (found.empty() && (!file.is_open() || file.bad()))
        found = kUnreadable;
    return found;
}

bool IncludeDirectiveScan::feed(char c)
{
    if (directive.empty())
        trigraphs(c);
    return !directive.empty();
}

bool IncludeDirectiveScan::feed(std::string_view text)
{
    size_t index = 0;
    while (index < text.size() && directive.empty())
    {
        const char c = text[index];
        const Kind kind = kindOf(c);
        if (kind == Kind::Mark || !settled())
        {
            trigraphs(c);
            ++index;
            continue;
        }
        size_t end = index + 1;
        if (kind == Kind::Name)
        {
            while (end < text.size() && kindOf(text[end]) == Kind::Name)
                ++end;
            if (word.size() <= kLongestWord)
                word.append(text, index, std::min(end - index, kLongestWord + 1 - word.size()));
        }
        else
        {
            if (!word.empty())
                endWord();
            while (end < text.size() && kindOf(text[end]) == Kind::Other)
                ++end;
        }
        index = end;
    }
    return !directive.empty();
}

bool IncludeDirectiveScan::settled() const
{
    return questionMarks == 0 && !backslash && !blankAfterBackslash && !carriageReturnSplice && !percent &&
           !afterHash && !slashAfterHash && !inComment && !starInComment && !inName;
}

bool IncludeDirectiveScan::finish()
{
    for (; questionMarks > 0; --questionMarks)
        splices('?');
    if (backslash)
    {
        backslash = false;
        directives('\\');
    }
    if (inName)
        endName();
    if (!word.empty() && directive.empty())
        endWord();
    return !directive.empty();
}

void IncludeDirectiveScan::trigraphs(char c)
{
    if (c == '?')
    {
        if (questionMarks == 2)
            splices('?');
        else
            ++questionMarks;
        return;
    }
    if (questionMarks == 2 && (c == '=' || c == '/'))
    {
        questionMarks = 0;
        splices(c == '=' ? '#' : '\\');
        return;
    }
    for (; questionMarks > 0; --questionMarks)
        splices('?');
    splices(c);
}

void IncludeDirectiveScan::splices(char c)
{
    if (carriageReturnSplice)
    {
        carriageReturnSplice = false;
        if (c == '\n')
            return;
    }
    if (!backslash)
    {
        if (c == '\\')
            backslash = true;
        else
            directives(c);
        return;
    }
    // A backslash, blanks and a line end (LF, CR LF or CR) join two lines.
    if (c == '\n' || c == '\r')
    {
        backslash = blankAfterBackslash = false;
        carriageReturnSplice = c == '\r';
        return;
    }
    if (isBlank(c))
    {
        blankAfterBackslash = true;
        return;
    }
    const bool blank = blankAfterBackslash;
    backslash = blankAfterBackslash = false;
    directives('\\');
    if (blank)
        directives(' ');
    splices(c);
}

void IncludeDirectiveScan::directives(char c)
{
    // Each state of a "#" that may still begin a directive moves on; any "#"
    // (also one inside a comment of another) begins one more.
    bool nextAfterHash = false;
    bool nextSlash = false;
    bool nextComment = false;
    bool nextStar = false;
    bool startName = false;
    words(c);
    if (inName)
    {
        if (isNameCharacter(c) && name.size() < kLongestName)
            name += c;
        else
            endName();
    }
    if (afterHash)
    {
        if (isBlankAfterHash(c))
            nextAfterHash = true;
        else if (c == '/')
            nextSlash = true;
        else if (isNameStart(c))
            startName = true;
    }
    if (slashAfterHash && c == '*')
        nextComment = true;
    if (inComment || starInComment)
    {
        if (c == '*')
            nextStar = true;
        else if (starInComment && c == '/')
            nextAfterHash = true;
        else
            nextComment = true;
    }
    if (c == '#' || (percent && c == ':'))
        nextAfterHash = true;
    percent = c == '%';
    afterHash = nextAfterHash;
    slashAfterHash = nextSlash;
    inComment = nextComment;
    starInComment = nextStar;
    if (startName && !inName)
    {
        inName = true;
        name.assign(1, c);
    }
}

void IncludeDirectiveScan::endName()
{
    inName = false;
    if (isFileDirective(name))
        directive = name;
    name.clear();
}
} // namespace Quarn::Agent

namespace Quarn::Agent
{
void IncludeDirectiveScan::words(char c)
{
    if (isNameCharacter(c))
    {
        if (word.size() <= kLongestWord)
            word += c;
        return;
    }
    if (!word.empty())
        endWord();
}

void IncludeDirectiveScan::endWord()
{
    if (isFileOperator(word) && acceptOperators)
    {
        if (fileOperator.empty())
            fileOperator = word;
    }
    else if (isFileOperator(word))
        directive = word;
    // Whatever stands between them: blanks, comments, the quote of a _Pragma.
    else if (word == kDependencyWord && previousWordBeforeDependency)
        directive = kDependencyPragma;
    previousWordBeforeDependency = word == kDependencyWordBefore;
    word.clear();
}
} // namespace Quarn::Agent

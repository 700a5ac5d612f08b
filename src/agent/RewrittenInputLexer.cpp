#include "agent/RewrittenInputLexer.h"

#include <cstring>

namespace Quarn::Agent
{
namespace
{
// The longest delimiter of a raw string literal.
constexpr size_t kLongestRawDelimiter = 16;

struct CharacterSet
{
    bool has[256] = {};
};

// The identifier characters, looked up.
constexpr CharacterSet kIdentifierCharacters = []
{
    CharacterSet set;
    for (int value = 0; value < 256; ++value)
    {
        const char c = static_cast<char>(value);
        set.has[value] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                         c == '_' || c == '$' || value >= 0x80;
    }
    return set;
}();

bool isIdentifierCharacter(char c)
{
    return kIdentifierCharacters.has[static_cast<unsigned char>(c)];
}

// After such a character no identifier or number goes on, whatever stood before.
bool endsEveryToken(char c)
{
    return !isIdentifierCharacter(c) && c != '.' && c != '+' && c != '-';
}

// What may follow the apostrophe of a digit separator.
bool isAsciiIdentifierCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isRawDelimiterCharacter(char c)
{
    return ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isDigit(c) || c == '_' || c == '.') ||
           (c != '\0' && std::strchr("{}[]#<>%:;?*+-/^&|~!=,\"'", c) != nullptr);
}

// The identifier or number that ends at the current character: its length,
// its last character and as many of its first ones as a raw string literal's
// prefix holds.
struct Token
{
    static constexpr size_t kHeld = 3;
    size_t length = 0;
    char head[kHeld] = {};
    char last = '\0';

    bool empty() const { return length == 0; }
    char back() const { return last; }
    void clear() { length = 0; }
    Token& operator+=(char c)
    {
        if (length < kHeld)
            head[length] = c;
        ++length;
        last = c;
        return *this;
    }
    void assign(size_t count, char c)
    {
        length = 0;
        for (size_t index = 0; index < count; ++index)
            *this += c;
    }
};

bool isRawStringPrefix(const Token& token)
{
    if (token.length > Token::kHeld)
        return false;
    const std::string_view identifier(token.head, token.length);
    return identifier == "R" || identifier == "LR" || identifier == "uR" || identifier == "UR" ||
           identifier == "u8R";
}

size_t endOfLiteral(std::string_view line, size_t start, char quote)
{
    size_t index = start + 1;
    while (index < line.size() && line[index] != quote)
        index += line[index] == '\\' ? 2 : 1;
    return index < line.size() ? index + 1 : line.size();
}

// Moves the identifier or number that ends before `c` on by `c`: a number
// (pp-number) begins with a digit or a "." before one and takes identifier
// characters, "." and a sign after an exponent's letter.
void advanceToken(Token& token, bool& number, char c, char next)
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
    if (!isIdentifierCharacter(c))
        token.clear();
    else if (identifier)
        token += c;
    else
        token.assign(1, c);
}
} // namespace

RewrittenInputLexer::RewrittenInputLexer(bool cplusplusValue) : cplusplus(cplusplusValue) {}

void RewrittenInputLexer::close()
{
    inComment = false;
    rawStringEnd.clear();
}

LexedLine RewrittenInputLexer::lex(std::string_view line, bool reverted)
{
    LexedLine lexed;
    lex(line, reverted, lexed);
    return lexed;
}

void RewrittenInputLexer::lex(std::string_view line, bool reverted, LexedLine& lexed)
{
    lexed.visible.clear();
    lexed.ambiguous = false;
    Token token;
    bool number = false;
    size_t index = 0;
    while (index < line.size() && !lexed.ambiguous)
    {
        if (inComment || !rawStringEnd.empty())
        {
            index = inComment ? readComment(line, index, lexed) : readRawString(line, index, reverted, lexed);
            token.clear();
            number = false;
            continue;
        }
        const char c = line[index];
        const char next = index + 1 < line.size() ? line[index + 1] : '\0';
        if (c == '/' && (next == '*' || next == '/'))
        {
            lexed.visible += ' ';
            if (next == '/')
                return;
            inComment = true;
            index += 2;
            continue;
        }
        if (cplusplus && c == '"' && !number && isRawStringPrefix(token))
        {
            index = openRawString(line, index, reverted, lexed);
            token.clear();
            number = false;
            continue;
        }
        if (c == '\'' && number && isAsciiIdentifierCharacter(next))
        {
            languageDifference = true;
            // C++ reads a digit separator: the number goes on.
            if (cplusplus)
            {
                token += c;
                lexed.visible += c;
                ++index;
                continue;
            }
        }
        if (c == '"' || c == '\'')
        {
            const size_t end = endOfLiteral(line, index, c);
            lexed.visible.append(line, index, end - index);
            index = end;
            token.clear();
            number = false;
            continue;
        }
        // A run of characters that neither open a comment nor a literal, nor
        // separate digits, moves only the token on and is copied at once.
        const size_t run = index;
        do
            ++index;
        while (index < line.size() && line[index] != '/' && line[index] != '"' && line[index] != '\'');
        lexed.visible.append(line, run, index - run);
        // Only a quote reads the token (a slash ends it or opens a comment):
        // the one that the run's last characters make, from after the last one
        // that ends every token, or from the run's start on from the one before.
        if (index == line.size() || line[index] == '/')
            continue;
        size_t from = index;
        while (from > run && !endsEveryToken(line[from - 1]))
            --from;
        if (from > run)
        {
            token.clear();
            number = false;
        }
        for (; from < index; ++from)
            advanceToken(token, number, line[from], line[from + 1]);
    }
}

size_t RewrittenInputLexer::readComment(std::string_view line, size_t index, LexedLine& lexed)
{
    const size_t end = line.find("*/", index);
    if (end == std::string_view::npos)
        return line.size();
    inComment = false;
    lexed.visible += ' ';
    return end + 2;
}

size_t RewrittenInputLexer::readRawString(std::string_view line, size_t index, bool reverted,
                                          LexedLine& lexed)
{
    if (reverted)
    {
        lexed.ambiguous = true;
        return line.size();
    }
    const size_t end = line.find(rawStringEnd, index);
    const size_t after = end == std::string_view::npos ? line.size() : end + rawStringEnd.size();
    lexed.visible.append(line, index, after - index);
    if (end != std::string_view::npos)
        rawStringEnd.clear();
    else
        lexed.visible += '\n'; // the literal holds the line end
    return after;
}

size_t RewrittenInputLexer::openRawString(std::string_view line, size_t index, bool reverted,
                                          LexedLine& lexed)
{
    languageDifference = true;
    size_t open = index + 1;
    while (open < line.size() && open - index - 1 < kLongestRawDelimiter &&
           isRawDelimiterCharacter(line[open]))
        ++open;
    if (reverted || open >= line.size() || line[open] != '(')
    {
        lexed.ambiguous = true;
        return line.size();
    }
    rawStringEnd.assign(1, ')').append(line, index + 1, open - index - 1) += '"';
    lexed.visible.append(line, index, open + 1 - index);
    return readRawString(line, open + 1, reverted, lexed);
}
} // namespace Quarn::Agent

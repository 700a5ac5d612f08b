#pragma once

// Reads the logical lines of a pre-processed input one after another as the
// compiler's lexer reads them, for RewrittenInputScan: comments become a blank
// (a block comment may go on over lines), literals stay as they are written.
//
// The lexer reads one language at a time, since the two read some texts
// differently: C++ (raw string literals, which may go on over lines, and the
// apostrophe that separates the digits of a number) or C (neither: "R" is a
// name before a plain string, an apostrophe always opens a character literal).
// Whether the text met one of these places is kept, so that the caller reads
// such a text in the other language as well.
//
// A raw string literal that the lexer cannot follow exactly is "ambiguous":
// one on a line that holds what the compiler reverts inside the literal (the
// line was joined by a backslash-newline splice, or a trigraph was replaced on
// it), and one whose delimiter is not well-formed.

#include <string>
#include <string_view>

namespace Quarn::Agent
{
struct LexedLine
{
    // The line with each comment, or the part of one on the line, read as one blank.
    std::string visible;
    // Something the compiler may read otherwise; the rest of the line is not read.
    bool ambiguous = false;
};

class RewrittenInputLexer
{
public:
    // `cplusplus`: read C++ (else C).
    explicit RewrittenInputLexer(bool cplusplus);

    // Reads the next logical line; `reverted` tells that it holds what the
    // compiler reverts inside a raw string literal (a splice that joined it
    // from more than one line of the text, a replaced trigraph).
    LexedLine lex(std::string_view line, bool reverted);
    // The same into `lexed`, whose room is reused.
    void lex(std::string_view line, bool reverted, LexedLine& lexed);

    // Whether a block comment or a raw string literal goes on after the last line read.
    bool open() const { return inComment || !rawStringEnd.empty(); }
    bool inBlockComment() const { return inComment; }
    // Forgets a comment or raw string literal left open (the compiler reads
    // the rest of an "#error" line as its text).
    void close();
    // Whether the lines read held a raw string literal or a digit separator,
    // which C reads otherwise.
    bool metLanguageDifference() const { return languageDifference; }

private:
    // Each returns the index after what it read of `line` from `index`.
    size_t readComment(std::string_view line, size_t index, LexedLine& lexed);
    size_t readRawString(std::string_view line, size_t index, bool reverted, LexedLine& lexed);
    size_t openRawString(std::string_view line, size_t index, bool reverted, LexedLine& lexed);

    bool cplusplus;
    bool inComment = false;
    // The characters that end the raw string literal read now (")delimiter\""), or empty.
    std::string rawStringEnd;
    bool languageDifference = false;
};
} // namespace Quarn::Agent

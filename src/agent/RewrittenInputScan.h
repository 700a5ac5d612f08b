#pragma once

// Finds, in an input that another agent sent, what could make the compiler read
// or look up a file of this agent, where the input is a source pre-processed
// with its includes inlined and its macros kept ("/clang:-frewrite-includes").
// Such a text holds each original "#include" inside a block the compiler never
// reads (the "expanded" form), each original "#if"/"#elif" inside another (the
// "disabled" form) followed by the constant it evaluated to, and the comments of
// the sources.
//
// The scan passes the rest of the text to IncludeDirectiveScan, which refuses
// every directive it finds, with three exceptions, each only where the scan
// follows the text exactly as the compiler does:
// - the one directive of a rewriter's block, when the block is exactly the
//   rewriter's (its opening line, the expected directive, whose comments may go
//   on over lines but leave nothing open, its closing line) and opens at the
//   start of a line outside any comment, behind nothing but blanks and
//   comments closed on the line (the rewriter keeps what stood before the hash);
// - the text of comments;
// - the operators that ask whether a file exists, when every "#if" and "#elif"
//   the compiler reads is one of the rewriter's constant conditions (outside a
//   condition no operator is evaluated).
// The text is read in each way the compiler may read it, and must pass each:
// as C++ (raw string literals, digit separators) and, where the text holds
// either, as C; with trigraphs left as they are and, where it holds one,
// replaced. Whatever a reading cannot follow as the compiler does ends the
// exceptions for the rest of that reading (RewrittenInputLexer: a raw string
// literal it cannot follow; an "#error" or "#warning" line that opens a
// comment). A text with a lone carriage return is read by IncludeDirectiveScan alone.
// A false find costs the remote build, never the build: the job is then built
// by its own agent; the sandbox stays the guard of what a compile may read.

#include <string>
#include <string_view>

namespace Quarn::Agent
{
class RewrittenInputScan
{
public:
    // The name of the first directive or operator found ("include", ...), or
    // empty when there is none.
    static std::string find(std::string_view text);
    // The same for a file of the agent's own, which nothing else writes (it
    // is seen in place, not copied); a file that cannot be read counts as
    // holding "include". A file of more than 64 MiB is read by
    // IncludeDirectiveScan alone.
    static std::string findInFile(const std::string& path);
};
} // namespace Quarn::Agent

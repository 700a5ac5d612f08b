#pragma once

// Finds the directives that make the compiler read another file (#include,
// #import, #include_next, #embed) or ask whether one exists (__has_include,
// __has_include_next, __has_embed, #pragma GCC dependency, also in a _Pragma) in
// a pre-processed file that another agent sent: such input has had its
// includes expanded already, so a directive left in it could only make this
// agent read or look up one of its own files.
//
// The scan errs towards finding one: it reads the text as the compiler's first
// phases do (trigraphs, digraph "%:", backslash-newline splices, comments and
// blanks between "#" and the name, where a NUL byte and every character beyond
// ASCII count as blanks) and looks at every "#", not only those that begin a
// line, so a "#include" inside a string literal is found as well; the operators
// are found as words anywhere, and "dependency" after the word "GCC" whatever
// stands between them. A false find costs the remote build, never the build:
// the job is then built by its own agent.

#include <istream>
#include <string>
#include <string_view>

namespace Quarn::Agent
{
class IncludeDirectiveScan
{
public:
    // The directive's name ("include", ...) of the first one found in the
    // stream's text, or empty when there is none.
    static std::string find(std::istream& text);
    // The same for a file. A file that cannot be read is never known to be
    // free of them: "include" then.
    static std::string findInFile(const std::string& path);

    // When `acceptFileOperators`, the operators that ask whether a file exists
    // (__has_include, __has_include_next, __has_embed) are only noted
    // (fileOperatorSeen), not found: for a text whose every condition the
    // caller knows to be a constant, where no operator is ever evaluated.
    explicit IncludeDirectiveScan(bool acceptFileOperators = false);

    // Feeds one character of the text; true once a directive was found.
    bool feed(char c);
    // Feeds the characters of `text` one after another, the same.
    bool feed(std::string_view text);
    // Ends the text (a name at its very end counts); true once a directive was found.
    bool finish();
    std::string found() const { return directive; }
    // The first file operator noted while they are accepted, or empty.
    std::string fileOperatorSeen() const { return fileOperator; }

private:
    // Trigraphs ("??=" is "#", "??/" is "\"), then splices, then the directive
    // states, one character after another.
    void trigraphs(char c);
    void splices(char c);
    void directives(char c);
    void endName();
    // The words of the text, for the operators and the dependency pragma.
    void words(char c);
    void endWord();
    // Whether nothing but the word may go on: no trigraph, splice, "%:", "#"
    // or name after one is begun. Then a name character only grows the word,
    // and a character that begins none of those only ends it.
    bool settled() const;

    int questionMarks = 0;
    bool backslash = false;
    bool blankAfterBackslash = false;
    bool carriageReturnSplice = false;
    bool percent = false;
    // After a "#": the blanks and block comments before the name, then the name.
    bool afterHash = false;
    bool slashAfterHash = false;
    bool inComment = false;
    bool starInComment = false;
    bool inName = false;
    std::string name;
    std::string word;
    // Whether the word before is the one that comes before "dependency".
    bool previousWordBeforeDependency = false;
    std::string directive;
    bool acceptOperators = false;
    std::string fileOperator;
};
} // namespace Quarn::Agent

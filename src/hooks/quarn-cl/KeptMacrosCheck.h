#pragma once

// Whether a source pre-processed with its macros kept (its includes inlined,
// "/clang:-frewrite-includes") compiles elsewhere as the source itself
// compiles here. It does not where the text uses what the pre-processing and
// the later compile would each work out anew, differently:
// - "__DATE__", "__TIME__", "__TIMESTAMP__" (the other machine's clock and files),
// - "__COUNTER__" where a directive that the pre-processing evaluates for the
//   compile (a condition, an include) expands it, directly or through macros:
//   both count, so the compile's values would differ from the source's,
// - "push_macro" and "pop_macro" anywhere but as the name of a "#pragma"
//   directive line (a macro saved or restored in a _Pragma is not seen by the
//   pre-processing's conditions as by the compile's; a directive is),
// - "__BASE_FILE__" and "__INCLUDE_LEVEL__" (the compiled file is another one),
// - a "once" pragma written as _Pragma or __pragma (the pre-processing keeps it
//   in the inlined header, where the compile takes it for the main file's),
// - the "GCC dependency" pragma (kept in the text, it names a file of this
//   machine, which the other agent refuses to look at).
// A macro that a directive only tests ("#ifdef", "#ifndef", "#elifdef",
// "#elifndef", "defined" in "#if" and "#elif", also from a macro's definition)
// is never expanded there, so a test asks for nothing. Otherwise the check
// reads words anywhere, comments and literals too: a word found there costs
// the kept macros, never the build.

#include <memory>
#include <string>
#include <string_view>

namespace Quarn::Hook
{
class KeptMacrosCheck
{
public:
    // The tables the check builds from a text (megabytes of them for a text
    // of headers made of macros), kept by whoever checks text after text: a
    // text fills memory that is the process's already instead of new memory,
    // whose first touch costs more than the check's work in it.
    class Workspace
    {
    public:
        Workspace();
        ~Workspace();
        Workspace(const Workspace&) = delete;
        Workspace& operator=(const Workspace&) = delete;

        struct Tables;
        Tables& tables() { return *kept; }

    private:
        std::unique_ptr<Tables> kept;
    };

    // The first word found that asks for the full pre-processing instead, or
    // empty when there is none; in the calling thread's own workspace.
    static std::string find(std::string_view text);
    static std::string find(std::string_view text, Workspace& workspace);
    // The same for a file; a file that cannot be read gives "unreadable".
    static std::string findInFile(const std::string& path);
};
} // namespace Quarn::Hook

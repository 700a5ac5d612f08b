#pragma once

// What one run of the hook (one cl.exe command line, the same options for
// every source) learns about the headers whose own text asks for the full
// pre-processing (KeptMacrosCheck), so that a later source that includes one
// is pre-processed once, in full, instead of first with its macros kept.
//
// A source's dependencies are unknown before its pre-processing, so the guess
// is made from the source's own include lines: one that names a remembered
// file (the header itself, or a file through which an earlier source entered
// it) leads the road. The full text then tells whether the source did enter
// such a header; a header whose own text holds the word puts it in the text
// with the macros kept too, so that text would have been pre-processed in full
// as well. Where it entered none, the guess was wrong and the caller takes the
// road with the macros kept.
//
// Files are known by the line markers of the pre-processed text
// ("# <line> "<file>" <flags>": flag 1 enters a file, flag 2 returns to one),
// made absolute against the compile's working folder. Thread-safe: the run's
// pre-processing tasks share one.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace Quarn::Hook
{
class ReasonHeaders
{
public:
    // A header whose own text asks for the full pre-processing, and the word.
    struct Reason
    {
        std::string header;
        std::string word;
    };

    // Reads the markers of a pre-processed text: every file it entered (the
    // source aside) whose own text holds a word KeptMacrosCheck finds is
    // remembered with that word, and so is each file through which the source
    // entered it. Each file is read and checked once per run; one that cannot
    // be read is not remembered.
    void learnFrom(std::string_view preProcessedText, const std::string& workingDirectory);

    // The remembered file that one of the source text's include lines names
    // (the spelled name is the file's path or ends it), or empty.
    std::string namedBy(const std::string& sourceText) const;

    // The first remembered header that the pre-processed text entered, or none.
    std::optional<Reason> enteredBy(std::string_view preProcessedText,
                                    const std::string& workingDirectory) const;

private:
    // The word of a file's own text (empty: none), read once per run.
    std::string wordOf(const std::string& path);

    mutable std::mutex mutex;
    // Every file read so far, with its word.
    std::map<std::string, std::string> checked;
    // The headers whose own text holds a word.
    std::map<std::string, Reason> reasons;
    // The files through which a source entered such a header, the headers
    // included, with one of the headers they lead to.
    std::map<std::string, Reason> leading;
};
} // namespace Quarn::Hook

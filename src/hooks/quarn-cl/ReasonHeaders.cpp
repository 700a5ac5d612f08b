/*
 * Reads the line markers of a pre-processed text to track the stack of files it entered, remembers
 * the headers whose own text KeptMacrosCheck flags and the files that led to them, and later
 * matches a new source's include lines against those files. learnFrom and enteredBy both walk the
 * markers through forEachEntered, while namedBy scans only the source's own include lines through
 * includedNames. All three hold the one mutex for their whole work, and wordOf, called only inside
 * learnFrom, caches each file's check in checked without locking again.
 */
#include "hooks/quarn-cl/ReasonHeaders.h"

#include "hooks/quarn-cl/KeptMacrosCheck.h"
#include "utils/File.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace Quarn::Hook
{
namespace
{
// The directives whose spelled name a source's include line gives.
const char* const kIncludeDirectives[] = {"include", "include_next", "import"};
constexpr const char* kLineDirective = "line";

// A line marker of a pre-processed text.
struct Marker
{
    std::string file;
    int flag = 0; // 1 enters the file, 2 returns to it, 0 names the current one
};

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

size_t skipBlanks(std::string_view line, size_t at)
{
    while (at < line.size() && isBlank(line[at]))
        ++at;
    return at;
}

// The quoted name that starts at `at` (escapes undone), with the index after
// its closing quote; none without a closing quote.
std::optional<std::pair<std::string, size_t>> quotedAt(std::string_view line, size_t at)
{
    // A backslash takes the next character as written, so "a\"b" yields a"b; a backslash at the
    // very end is kept, and the missing closing quote gives none.
    if (at >= line.size() || line[at] != '"')
        return std::nullopt;
    std::string name;
    for (size_t index = at + 1; index < line.size(); ++index)
    {
        if (line[index] == '"')
            return std::make_pair(name, index + 1);
        if (line[index] == '\\' && index + 1 < line.size())
            ++index;
        name += line[index];
    }
    return std::nullopt;
}

// The marker a line is ("# 12 "file" 1 3" or "#line 12 "file""), or none.
std::optional<Marker> markerOf(std::string_view line)
{
    // For "# 12 "a.h" 1 3": the digits 12 are skipped, the name is a.h, then the first 1 or 2 that
    // ends a word or the line sets the flag (here 1), and 3 is ignored; a line without digits or
    // without a closed quoted name is no marker.
    if (line.empty() || line[0] != '#')
        return std::nullopt;
    size_t at = skipBlanks(line, 1);
    if (line.compare(at, std::strlen(kLineDirective), kLineDirective) == 0)
        at = skipBlanks(line, at + std::strlen(kLineDirective));
    const size_t digits = at;
    while (at < line.size() && isDigit(line[at]))
        ++at;
    if (at == digits)
        return std::nullopt;
    const auto quoted = quotedAt(line, skipBlanks(line, at));
    if (!quoted)
        return std::nullopt;
    Marker marker{quoted->first, 0};
    for (at = skipBlanks(line, quoted->second); at < line.size(); at = skipBlanks(line, at + 1))
        if ((line[at] == '1' || line[at] == '2') && (at + 1 == line.size() || isBlank(line[at + 1])) &&
            marker.flag == 0)
            marker.flag = line[at] - '0';
    return marker;
}

// Calls `visit(line)` for each line of the text.
template <typename Visit> void forEachLine(std::string_view text, Visit visit)
{
    for (size_t start = 0; start < text.size();)
    {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(start, end - start);
        // Dropping the CR makes CR LF texts parse like LF texts.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        visit(line);
        // A final line without a newline ends the loop with start past the end, and a trailing
        // newline yields no empty last line.
        start = end + 1;
    }
}

bool isFile(const std::string& name)
{
    // Marker names starting with '<' are pseudo-files, not files on disk; an empty name counts as
    // neither.
    return !name.empty() && name[0] != '<';
}

std::string absolute(const std::string& name, const std::string& workingDirectory)
{
    std::filesystem::path path(name);
    if (path.is_relative())
        path = std::filesystem::path(workingDirectory) / path;
    // Normalising only lexically means dir/./x/../a.h and dir/a.h become the same key without
    // touching the disk.
    return path.lexically_normal().string();
}

// Calls `enter(stack)` for each file the pre-processed text enters, the
// stack of the files it was entered through ending with it, the source first.
template <typename Enter>
void forEachEntered(std::string_view text, const std::string& workingDirectory, Enter enter)
{
    // Trace: src (flag 0) gives [src]; a.h 1 gives [src,a.h] and calls enter; b.h 1 gives
    // [src,a.h,b.h] and calls enter; a.h 2 pops back to [src,a.h].
    std::vector<std::string> stack;
    forEachLine(text,
                [&](std::string_view line)
                {
                    const std::optional<Marker> marker = markerOf(line);
                    if (!marker)
                        return;
                    const std::string file =
                        isFile(marker->file) ? absolute(marker->file, workingDirectory) : marker->file;
                    // The first marker always seeds the stack, whatever its flag, so the bottom is
                    // the source.
                    if (marker->flag == 1 || stack.empty())
                        stack.push_back(file);
                    else if (marker->flag == 2)
                        while (stack.size() > 1 && stack.back() != file)
                            stack.pop_back();
                    // Flags 0 and 2 rename the top, so a return to a file not on the stack
                    // overwrites the bottom entry; enter is called only for real files pushed
                    // above the source.
                    if (marker->flag != 1)
                        stack.back() = file;
                    else if (isFile(file) && stack.size() > 1)
                        enter(stack);
                });
}

// The spelled names of the source text's include lines, backslashes as slashes.
std::vector<std::string> includedNames(const std::string& sourceText)
{
    std::vector<std::string> names;
    forEachLine(sourceText,
                [&names](std::string_view line)
                {
                    size_t at = skipBlanks(line, 0);
                    if (at >= line.size() || line[at] != '#')
                        return;
                    at = skipBlanks(line, at + 1);
                    size_t end = at;
                    while (end < line.size() &&
                           (std::isalpha(static_cast<unsigned char>(line[end])) != 0 || line[end] == '_'))
                        ++end;
                    const std::string_view directive = line.substr(at, end - at);
                    if (std::find(std::begin(kIncludeDirectives), std::end(kIncludeDirectives), directive) ==
                        std::end(kIncludeDirectives))
                        return;
                    at = skipBlanks(line, end);
                    if (at >= line.size() || (line[at] != '"' && line[at] != '<'))
                        return;
                    // The closing character matches the opening one: '"' for quoted names, '>' for
                    // angled ones.
                    const size_t close = line.find(line[at] == '"' ? '"' : '>', at + 1);
                    if (close == std::string_view::npos)
                        return;
                    std::string name(line.substr(at + 1, close - at - 1));
                    // Backslashes become slashes so that a spelling compares alike whichever
                    // separator was written.
                    std::replace(name.begin(), name.end(), '\\', '/');
                    names.push_back(name);
                });
    return names;
}

// Whether the spelled name is the path or ends it after a separator.
bool spellsPath(const std::string& spelled, const std::string& path)
{
    // Example: spelled b/c.h matches /a/b/c.h because the character before it is '/', but not
    // /a/xb/c.h, where that character is 'x'.
    if (spelled.empty() || spelled.size() > path.size() ||
        path.compare(path.size() - spelled.size(), spelled.size(), spelled) != 0)
        return false;
    return spelled.size() == path.size() || path[path.size() - spelled.size() - 1] == '/';
}
} // namespace

void ReasonHeaders::learnFrom(std::string_view preProcessedText, const std::string& workingDirectory)
{
    // The lock covers the whole walk, file reads included, so checked, reasons and leading change
    // together.
    std::lock_guard<std::mutex> guard(mutex);
    forEachEntered(preProcessedText, workingDirectory,
                   [this](const std::vector<std::string>& stack)
                   {
                       const std::string& header = stack.back();
                       const std::string word = wordOf(header);
                       // An empty word (no word found, or the file unreadable) leaves the file
                       // unremembered.
                       if (word.empty())
                           return;
                       const Reason reason{header, word};
                       // emplace keeps an existing entry, so each file keeps the first Reason it
                       // was given.
                       reasons.emplace(header, reason);
                       // The source itself is no header a later source includes.
                       for (size_t index = 1; index < stack.size(); ++index)
                           if (isFile(stack[index]))
                               leading.emplace(stack[index], reason);
                   });
}

std::string ReasonHeaders::namedBy(const std::string& sourceText) const
{
    std::lock_guard<std::mutex> guard(mutex);
    // With nothing learned, the source text is not scanned at all.
    if (leading.empty())
        return std::string();
    // Include lines are tried in source order and the map in path order, and the first match wins.
    for (const std::string& spelled : includedNames(sourceText))
        for (const auto& [path, reason] : leading)
            if (spellsPath(spelled, path))
                return path;
    return std::string();
}

std::optional<ReasonHeaders::Reason> ReasonHeaders::enteredBy(std::string_view preProcessedText,
                                                              const std::string& workingDirectory) const
{
    std::lock_guard<std::mutex> guard(mutex);
    std::optional<Reason> found;
    forEachEntered(preProcessedText, workingDirectory,
                   [this, &found](const std::vector<std::string>& stack)
                   {
                       const auto reason = reasons.find(stack.back());
                       // Only the first remembered header is kept, though the walk still reads the
                       // rest of the text.
                       if (!found && reason != reasons.end())
                           found = reason->second;
                   });
    return found;
}

std::string ReasonHeaders::wordOf(const std::string& path)
{
    // Called only under learnFrom's lock, so the cache needs no lock of its own.
    const auto known = checked.find(path);
    if (known != checked.end())
        return known->second;
    std::string word;
    std::string text;
    if (Utils::readFile(path, text))
        word = KeptMacrosCheck::find(text);
    // An empty word is cached too, so a file that has no word or could not be read is not read
    // again this run.
    checked.emplace(path, word);
    return word;
}
} // namespace Quarn::Hook

/*
 * Helpers that tidy and inspect the compiler's captured report and write lines to a stream. A
 * caller trims the final CR LF, drops tracker lines, tests for error lines or a permission
 * failure, builds its own error line and echoes the result. Only the echo lock is shared state,
 * and it serializes every echo in the process.
 */
#include "utils/Build/CompilerOutput.h"

#include "utils/Build/CompileStepTexts.h"

#include <Poco/Format.h>
#include <Poco/RegularExpression.h>

#include <iostream>
#include <mutex>

namespace Quarn::Utils::Build::CompilerOutput
{
std::string trimTrailingLineEnd(const std::string& output)
{
    // Only an exact CR LF pair at the very end is removed; a lone LF or an inner CR LF stays, and
    // output shorter than two characters comes back unchanged.
    if (output.size() >= 2 && output.compare(output.size() - 2, 2, "\r\n") == 0)
        return output.substr(0, output.size() - 2);
    return output;
}

bool removeTrackerLines(std::string& output)
{
    // When the tracker text appears nowhere, the string is left untouched and false tells the
    // caller that nothing was removed.
    if (output.find(Texts::TRACKER_ERROR) == std::string::npos)
        return false;
    std::string kept;
    std::string::size_type start = 0;
    while (start < output.size())
    {
        std::string::size_type end = output.find('\n', start);
        // end is moved past the newline so that each kept line keeps its own LF; a last line
        // without one runs to the end of the string.
        end = end == std::string::npos ? output.size() : end + 1;
        const std::string line = output.substr(start, end - start);
        if (line.find(Texts::TRACKER_ERROR) == std::string::npos)
            kept += line;
        start = end;
    }
    output = kept;
    return true;
}

bool hasErrorLine(const std::string& output)
{
    // "error" as a word, optionally preceded by "fatal", optionally followed by a
    // code, then a colon: the form MSBuild recognises as a failing diagnostic.
    static const Poco::RegularExpression pattern("(^|[\\s:])(fatal )?error( [A-Za-z]+[0-9]+)? ?:",
                                                 Poco::RegularExpression::RE_MULTILINE);
    Poco::RegularExpression::Match match;
    // RE_MULTILINE lets ^ match at every line start, so an error at the start of any line counts,
    // not only one on the first line.
    return pattern.match(output, 0, match) > 0;
}

bool isPermissionDenied(const std::string& output)
{
    return output.find(Texts::CANNOT_OPEN_SOURCE) != std::string::npos &&
           output.find(Texts::PERMISSION_DENIED) != std::string::npos;
}

std::string errorLine(const std::string& sourceFile, const std::string& reason)
{
    return Poco::format(std::string(Texts::QUARN_ERROR_LINE), sourceFile, reason);
}

void echo(std::ostream& stream, const std::string& text)
{
    static std::mutex mutex;
    // The whole line is built before locking, which keeps the critical section to one write and
    // one flush.
    const std::string whole = text + "\r\n";
    std::lock_guard<std::mutex> lock(mutex);
    stream.write(whole.data(), static_cast<std::streamsize>(whole.size()));
    stream.flush();
}

void echo(const std::string& text)
{
    echo(std::cout, text);
}
} // namespace Quarn::Utils::Build::CompilerOutput

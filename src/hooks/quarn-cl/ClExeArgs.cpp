/*
 * Reads a response file as UTF-16, converts it to UTF-8, splits it into arguments and sorts them
 * into source files and shared options. parse() must succeed before the getters and getCommandLine
 * hold anything; the static helpers carry the CL/_CL_ order and the source test.
 */
#include "hooks/quarn-cl/ClExeArgs.h"

#include "hooks/quarn-cl/HookTexts.h"
#include "platform/ProcessCommandLine.h"
#include "utils/File.h"
#include "utils/Logging.h"
#include "utils/StringUtils.h"

#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/String.h>
#include <Poco/UnicodeConverter.h>

#include <fstream>

namespace Quarn::Hook
{
namespace
{
// True when the file's first two bytes are FF FE, the mark of UTF-16 little-endian.
bool beginsWithByteOrderMark(const std::string& path)
{
    // A file shorter than two bytes fails the read and counts as having no mark.
    std::ifstream stream(path, std::ios::binary);
    char mark[2] = {};
    return stream.read(mark, 2) && mark[0] == '\xFF' && mark[1] == '\xFE';
}
} // namespace

ClExeArgs::ClExeArgs(const std::string& responseFilePathValue) : responseFilePath(responseFilePathValue) {}

bool ClExeArgs::parse()
{
    wideText.clear();
    // On failure text, args, sourceFiles and options keep their values from any earlier parse.
    if (!Utils::readUtf16File(responseFilePath, wideText) || wideText.empty())
        return false;
    try
    {
        // An odd size and a missing mark only warn, and a failure to read the size is ignored;
        // parsing goes on.
        if (Poco::File(responseFilePath).getSize() % 2 != 0)
            QUARN_LOG_WARNING(Texts::RESPONSE_FILE_ODD_BYTE, responseFilePath);
    }
    catch (const Poco::Exception&)
    {
    }
    if (!beginsWithByteOrderMark(responseFilePath))
        QUARN_LOG_WARNING(Texts::RESPONSE_FILE_NO_BYTE_ORDER_MARK, responseFilePath);
    text.clear();
    Poco::UnicodeConverter::convert(wideText, text);

    // sourceFiles and options are cleared first because splitSourcesAndOptions appends to them.
    args = Platform::splitCommandLines(text);
    sourceFiles.clear();
    options.clear();
    splitSourcesAndOptions(args, sourceFiles, options);
    return true;
}

std::vector<std::string> ClExeArgs::withEnvironmentOptions(const std::vector<std::string>& options,
                                                           const std::string& clValue,
                                                           const std::string& clAfterValue)
{
    // Example: CL "/O2", options {"/c"} and _CL_ "/W4" give {"/O2", "/c", "/W4"}.
    std::vector<std::string> all = Platform::splitCommandLine(clValue);
    all.insert(all.end(), options.begin(), options.end());
    const std::vector<std::string> after = Platform::splitCommandLine(clAfterValue);
    all.insert(all.end(), after.begin(), after.end());
    return all;
}

bool ClExeArgs::hasSourceExtension(const std::string& path)
{
    // Lowercased, so "A.CPP" counts.
    const std::string extension = Poco::toLower(Poco::Path(path, Poco::Path::PATH_UNIX).getExtension());
    return extension == "cpp" || extension == "cxx" || extension == "cc" || extension == "c";
}

bool ClExeArgs::isRootPath(const std::string& argument)
{
    // The search starts at 1 to skip the leading slash. "/opt/src/a.cpp" tests "/opt"; "/a.cpp"
    // has no second slash and "//a.cpp" has it at 1, so both are options.
    const std::string::size_type end = argument.find('/', 1);
    if (argument.empty() || argument[0] != '/' || end == std::string::npos || end == 1)
        return false;
    try
    {
        return Poco::File(argument.substr(0, end)).isDirectory();
    }
    catch (const Poco::Exception&)
    {
        return false;
    }
}

void ClExeArgs::splitSourcesAndOptions(const std::vector<std::string>& arguments,
                                       std::vector<std::string>& sources, std::vector<std::string>& options)
{
    for (const std::string& argument : arguments)
    {
        bool isSource = !argument.empty() && argument[0] != '-' && hasSourceExtension(argument);
        // An argument like "/Tpa.cpp" has no second slash and so stays an option.
        if (isSource && argument[0] == '/')
            isSource = isRootPath(argument);
        if (isSource)
            sources.push_back(argument);
        else
            options.push_back(argument);
    }
}

std::string ClExeArgs::getCommandLine(size_t sourceIndex) const
{
    std::vector<std::string> line = options;
    // at() throws std::out_of_range for an index past the sources.
    line.push_back(sourceFiles.at(sourceIndex));
    return Platform::joinCommandLine(line);
}
} // namespace Quarn::Hook

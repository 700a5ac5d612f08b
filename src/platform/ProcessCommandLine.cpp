/*
 * Turns argument lists into one display line and splits lines back into arguments by the Windows C
 * run-time rules. splitCommandLine walks the text once, tracking whether an argument has begun and
 * whether quotes are open. splitCommandLines hands each response-file line to it and concatenates
 * the results.
 */
#include "platform/ProcessCommandLine.h"

namespace Quarn::Platform
{
namespace
{
bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

std::string quote(const std::string& argument)
{
    // Trailing backslashes would escape the closing quote: double them.
    std::string::size_type lastOther = argument.find_last_not_of('\\');
    // With every character a backslash, all of them count as trailing; "a b\\" gives lastOther 2
    // and trailing 5-2-1 = 2, so two more are added before the quote.
    std::string::size_type trailing =
        lastOther == std::string::npos ? argument.size() : argument.size() - lastOther - 1;
    return "\"" + argument + std::string(trailing, '\\') + "\"";
}
} // namespace

std::string joinCommandLine(const std::vector<std::string>& arguments)
{
    std::string line;
    for (std::size_t i = 0; i < arguments.size(); ++i)
    {
        if (i > 0)
            line += ' ';
        const std::string& argument = arguments[i];
        bool hasBlank = argument.find_first_of(" \t") != std::string::npos;
        bool hasQuote = argument.find('"') != std::string::npos;
        line += (hasBlank && !hasQuote) ? quote(argument) : argument;
    }
    return line;
}

std::vector<std::string> splitCommandLine(const std::string& commandLine)
{
    std::vector<std::string> arguments;
    std::string current;
    // Set by any non-blank character, a quote included, so "" pushes an empty argument while runs
    // of blanks push nothing.
    bool inArgument = false;
    bool inQuotes = false;
    const std::size_t size = commandLine.size();
    std::size_t i = 0;
    while (i < size)
    {
        char c = commandLine[i];
        if (!inQuotes && isBlank(c))
        {
            if (inArgument)
                arguments.push_back(current);
            current.clear();
            inArgument = false;
            ++i;
            continue;
        }
        inArgument = true;
        if (c == '\\')
        {
            // Counts the whole run first: three backslashes before a quote give one backslash and
            // a literal quote; two give one backslash and the quote then toggles grouping.
            std::size_t count = 0;
            while (i < size && commandLine[i] == '\\')
            {
                ++count;
                ++i;
            }
            if (i < size && commandLine[i] == '"')
            {
                current.append(count / 2, '\\');
                if (count % 2 == 1)
                {
                    current += '"';
                    ++i;
                }
                // An even count leaves the quote to the branch below.
            }
            else
                current.append(count, '\\');
            continue;
        }
        if (c == '"')
        {
            // A doubled quote inside quotes adds one quote and keeps the quotes open.
            if (inQuotes && i + 1 < size && commandLine[i + 1] == '"')
            {
                current += '"';
                i += 2;
                continue;
            }
            inQuotes = !inQuotes;
            ++i;
            continue;
        }
        current += c;
        ++i;
    }
    if (inArgument)
        arguments.push_back(current);
    return arguments;
}

std::vector<std::string> splitCommandLines(const std::string& text)
{
    std::vector<std::string> arguments;
    std::string::size_type start = 0;
    // The <= lets empty text or a final newline run one more empty line, which adds no argument:
    // "a\n" splits "a", then "".
    while (start <= text.size())
    {
        std::string::size_type end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string::size_type length = end - start;
        // Drops the CR of a CR LF ending.
        if (length > 0 && text[end - 1] == '\r')
            --length;
        const std::vector<std::string> line = splitCommandLine(text.substr(start, length));
        arguments.insert(arguments.end(), line.begin(), line.end());
        start = end + 1;
    }
    return arguments;
}
} // namespace Quarn::Platform

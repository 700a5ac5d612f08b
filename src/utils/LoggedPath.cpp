/*
 * Escapes and cuts paths and argument lists for log lines, giving a path's folder more bytes than
 * its file name.
 */
#include "utils/LoggedPath.h"

#include "platform/ProcessCommandLine.h"
#include "utils/PeerText.h"

namespace Quarn::Utils
{
std::string escapedPathForLog(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return escapedForLog(path);
    // For "/a/b/c.o", the folder "/a/b/" is cut at kLoggedPathBytes and "c.o" is cut as a peer
    // name.
    return escapedForLog(path.substr(0, slash + 1), kLoggedPathBytes) + escapedForLog(path.substr(slash + 1));
}

std::string escapedArgumentsForLog(const std::vector<std::string>& arguments, std::size_t maxLength)
{
    std::vector<std::string> escaped;
    for (const std::string& argument : arguments)
        escaped.push_back(escapedPathForLog(argument));
    std::string line = Platform::joinCommandLine(escaped);
    if (line.size() <= maxLength)
        return line;
    // The length is taken before the cut so that the brackets show the whole line's size.
    const std::size_t length = line.size();
    line.resize(maxLength);
    return line + "...[" + std::to_string(length) + "]";
}
} // namespace Quarn::Utils

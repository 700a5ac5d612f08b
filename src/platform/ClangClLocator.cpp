/*
 * Locates clang-cl first on a PATH-style list, then as the highest-numbered versioned install
 * under the prefix. findOnSearchPath walks the colon-separated entries. findNewestVersioned lists
 * <prefix>/lib and <prefix>/bin and passes each name's candidate path to NewestCandidate, which
 * keeps the best executable.
 */
#include "platform/ClangClLocator.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace Quarn::Platform
{
namespace
{
const char* const kCompilerName = "clang-cl";
const std::string kVersionedCompilerPrefix = "clang-cl-";
const std::string kLlvmFolderPrefix = "llvm-";

bool isExecutableFile(const std::string& path)
{
    struct stat status;
    // stat follows links, so a link to an executable regular file counts.
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The number after `prefix` when the rest of `name` is all digits; empty otherwise.
std::string versionAfter(const std::string& name, const std::string& prefix)
{
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0)
        return std::string();
    std::string number = name.substr(prefix.size());
    if (number.find_first_not_of("0123456789") != std::string::npos)
        return std::string();
    // Strips leading zeros but keeps at least one digit: "010" gives "10", "000" gives "0".
    number.erase(0, std::min(number.find_first_not_of('0'), number.size() - 1));
    return number;
}

// Numbers given as digit texts without leading zeros.
bool isNewer(const std::string& candidate, const std::string& best)
{
    // Without leading zeros, a longer text is a larger number ("10" beats "9"). Equal lengths
    // compare digit by digit ("17" beats "15").
    if (candidate.size() != best.size())
        return candidate.size() > best.size();
    return candidate > best;
}

// The executable with the highest version number of those considered, the first
// considered of equal ones.
struct NewestCandidate
{
    std::string path;
    std::string version;

    void consider(const std::string& candidateVersion, const std::string& candidate)
    {
        // An empty version (names without the prefix, "." and "..") is ignored. The file check
        // runs only for a would-be winner. Because isNewer is strict, an equal version never
        // replaces the first one.
        if (!candidateVersion.empty() && (path.empty() || isNewer(candidateVersion, version)) &&
            isExecutableFile(candidate))
        {
            path = candidate;
            version = candidateVersion;
        }
    }
};

std::vector<std::string> entriesOf(const std::string& directory)
{
    std::vector<std::string> names;
    if (DIR* listing = ::opendir(directory.c_str()))
    {
        while (const dirent* entry = ::readdir(listing))
            names.emplace_back(entry->d_name);
        ::closedir(listing);
    }
    return names;
}
} // namespace

ClangClLocator::ClangClLocator(std::string systemPrefix) : prefix(std::move(systemPrefix)) {}

std::string ClangClLocator::find(const std::string& searchPath) const
{
    std::string found = findOnSearchPath(searchPath);
    return found.empty() ? findNewestVersioned() : found;
}

std::string ClangClLocator::findOnSearchPath(const std::string& searchPath) const
{
    std::string::size_type start = 0;
    // The <= gives a trailing colon, or an empty list, one last empty entry, which is skipped.
    // "/a::/b" yields "/a", "", "/b".
    while (start <= searchPath.size())
    {
        std::string::size_type end = searchPath.find(':', start);
        if (end == std::string::npos)
            end = searchPath.size();
        const std::string directory = searchPath.substr(start, end - start);
        if (!directory.empty())
        {
            // Adds a slash only when the entry lacks one.
            const std::string candidate = directory + (directory.back() == '/' ? "" : "/") + kCompilerName;
            if (isExecutableFile(candidate))
                return candidate;
        }
        start = end + 1;
    }
    return std::string();
}

std::string ClangClLocator::findNewestVersioned() const
{
    NewestCandidate newest;
    // The llvm folders first: they win a tie.
    for (const std::string& name : entriesOf(prefix + "/lib"))
        newest.consider(versionAfter(name, kLlvmFolderPrefix),
                        prefix + "/lib/" + name + "/bin/" + kCompilerName);
    // Scanned after the llvm folders, so a compiler here wins only with a strictly higher number.
    for (const std::string& name : entriesOf(prefix + "/bin"))
        newest.consider(versionAfter(name, kVersionedCompilerPrefix), prefix + "/bin/" + name);
    return newest.path;
}
} // namespace Quarn::Platform

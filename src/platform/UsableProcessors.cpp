#include "platform/UsableProcessors.h"

#include <Poco/NumberParser.h>
#include <Poco/StringTokenizer.h>

#include <sched.h>
#include <sstream>
#include <string>
#include <vector>

namespace Quarn::Platform
{
namespace
{
constexpr const char* kUnifiedQuotaFile = "/cpu.max";
constexpr const char* kQuotaFile = "/cpu.cfs_quota_us";
constexpr const char* kPeriodFile = "/cpu.cfs_period_us";

std::vector<std::string> fieldsOf(const std::string& text, const char* separators)
{
    Poco::StringTokenizer tokens(text, separators,
                                 Poco::StringTokenizer::TOK_IGNORE_EMPTY | Poco::StringTokenizer::TOK_TRIM);
    return {tokens.begin(), tokens.end()};
}

bool holds(const std::vector<std::string>& list, const std::string& wanted)
{
    for (const std::string& each : list)
        if (each == wanted)
            return true;
    return false;
}

// A path of /proc/self/mountinfo with its octal escapes ("\040" for a space) undone.
std::string unescaped(const std::string& field)
{
    std::string text;
    for (size_t at = 0; at < field.size(); ++at)
    {
        const bool escape = field[at] == '\\' && at + 3 < field.size() && field[at + 1] >= '0' &&
                            field[at + 1] <= '3' && field[at + 2] >= '0' && field[at + 2] <= '7' &&
                            field[at + 3] >= '0' && field[at + 3] <= '7';
        if (!escape)
        {
            text += field[at];
            continue;
        }
        text +=
            static_cast<char>((field[at + 1] - '0') * 64 + (field[at + 2] - '0') * 8 + (field[at + 3] - '0'));
        at += 3;
    }
    return text;
}

// A control group hierarchy this process is in: where it is mounted and the
// process's group in it.
struct Hierarchy
{
    bool unified = false;
    std::string root; // the group the mount shows at its mount point
    std::string mountPoint;
    std::string group; // from /proc/self/cgroup
};

// The group of the v2 hierarchy ("0::<path>") or of v1's CPU controller, from /proc/self/cgroup.
bool findGroup(const std::string& cgroups, bool unified, std::string& group)
{
    std::istringstream lines(cgroups);
    std::string line;
    while (std::getline(lines, line))
    {
        const size_t first = line.find(':');
        const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos)
            continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const bool match = unified ? line.compare(0, first, "0") == 0 && controllers.empty()
                                   : holds(fieldsOf(controllers, ","), "cpu");
        if (match)
        {
            group = line.substr(second + 1);
            return true;
        }
    }
    return false;
}

// The mount of the v2 hierarchy or of v1's CPU controller, from /proc/self/mountinfo:
// "<id> <parent> <device> <root> <mount point> <options> [<optional>...] - <type> <source> <super options>".
bool findMount(const std::string& mounts, Hierarchy& hierarchy)
{
    std::istringstream lines(mounts);
    std::string line;
    while (std::getline(lines, line))
    {
        const std::vector<std::string> fields = fieldsOf(line, " ");
        size_t separator = 6;
        while (separator < fields.size() && fields[separator] != "-")
            ++separator;
        if (separator + 3 >= fields.size())
            continue;
        const std::string& type = fields[separator + 1];
        const bool match = hierarchy.unified
                               ? type == "cgroup2"
                               : type == "cgroup" && holds(fieldsOf(fields[separator + 3], ","), "cpu");
        if (match)
        {
            hierarchy.root = unescaped(fields[3]);
            hierarchy.mountPoint = unescaped(fields[4]);
            return true;
        }
    }
    return false;
}

// The folder of the process's group below the mount point, relative ("" for the
// mount point itself). A group outside what the mount shows (below another root,
// or named with "..") is looked for at the mount point only.
std::string groupBelowMount(const Hierarchy& hierarchy)
{
    const std::string root = hierarchy.root == "/" ? std::string() : hierarchy.root;
    const std::string& group = hierarchy.group;
    if (group.compare(0, root.size(), root) != 0 || (group.size() > root.size() && group[root.size()] != '/'))
        return std::string();
    const std::vector<std::string> parts = fieldsOf(group.substr(root.size()), "/");
    std::string relative;
    for (const std::string& part : parts)
    {
        if (part == "." || part == "..")
            return std::string();
        relative += "/" + part;
    }
    return relative;
}

std::string firstField(const std::string& text)
{
    const std::vector<std::string> fields = fieldsOf(text, " \n");
    return fields.empty() ? std::string() : fields.front();
}

Poco::Int64 numberIn(const std::string& text)
{
    Poco::Int64 value = 0;
    return Poco::NumberParser::tryParse64(text, value) ? value : 0;
}

// The quota of one group's folder in processors (a fraction counted as a whole
// one); 0 for none.
Poco::UInt32 quotaOfFolder(const std::string& folder, bool unified, const ProcTextSource& source)
{
    Poco::Int64 quota = 0;
    Poco::Int64 period = 0;
    if (unified)
    {
        const std::vector<std::string> fields = fieldsOf(source(folder + kUnifiedQuotaFile), " \n");
        if (fields.size() != 2)
            return 0;
        quota = numberIn(fields[0]);
        period = numberIn(fields[1]);
    }
    else
    {
        quota = numberIn(firstField(source(folder + kQuotaFile)));
        period = numberIn(firstField(source(folder + kPeriodFile)));
    }
    if (quota <= 0 || period <= 0)
        return 0;
    return static_cast<Poco::UInt32>((quota + period - 1) / period);
}

// The smallest quota of the process's group and the groups above it up to the mount point; 0 for none.
Poco::UInt32 smallestQuota(const Hierarchy& hierarchy, const ProcTextSource& source)
{
    std::string relative = groupBelowMount(hierarchy);
    const std::string mountPoint = hierarchy.mountPoint == "/" ? std::string() : hierarchy.mountPoint;
    Poco::UInt32 smallest = 0;
    for (;;)
    {
        const Poco::UInt32 quota = quotaOfFolder(mountPoint + relative, hierarchy.unified, source);
        if (quota != 0 && (smallest == 0 || quota < smallest))
            smallest = quota;
        if (relative.empty())
            return smallest;
        relative.erase(relative.rfind('/'));
    }
}

Poco::UInt32 affinityProcessors()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof(set), &set) != 0)
        return getNumberOfProcessors();
    const int count = CPU_COUNT(&set);
    return count < 1 ? getNumberOfProcessors() : static_cast<Poco::UInt32>(count);
}
} // namespace

Poco::UInt32 usableProcessors(Poco::UInt32 affinityCount, const ProcTextSource& source)
{
    Poco::UInt32 usable = affinityCount < 1 ? 1u : affinityCount;
    const std::string cgroups = source(kProcSelfCgroupPath);
    const std::string mounts = source(kProcSelfMountInfoPath);
    for (bool unified : {true, false})
    {
        Hierarchy hierarchy;
        hierarchy.unified = unified;
        if (!findGroup(cgroups, unified, hierarchy.group) || !findMount(mounts, hierarchy))
            continue;
        const Poco::UInt32 quota = smallestQuota(hierarchy, source);
        if (quota != 0 && quota < usable)
            usable = quota;
    }
    return usable;
}

Poco::UInt32 getUsableProcessors()
{
    return usableProcessors(affinityProcessors(), readProcFile);
}
} // namespace Quarn::Platform

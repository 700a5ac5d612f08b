#include "platform/ConfinedGroups.h"

#include "platform/OpenedFolder.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Quarn::Platform
{
namespace
{
// How often the processes of the recorded groups are looked for and ended: a
// process may start another while the pass runs.
constexpr int kEndingPasses = 50;
constexpr const char* kBootIdFile = "/proc/sys/kernel/random/boot_id";
// A record names the groups of the compiles that run at once: far less than this.
constexpr unsigned long long kMaxRecordBytes = 1ull << 20;

struct ProcessFacts
{
    char state = '?';
    long group = -1;
    unsigned long long startTime = 0;
    bool valid = false;
};

std::string firstLineOf(const std::string& path)
{
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return line;
}

std::string bootId()
{
    return firstLineOf(kBootIdFile);
}

// The fields of /proc/<pid>/stat after the program's name (which may hold
// blanks and parentheses): the state, the parent, the group, ..., the start
// time (the 20th after the name).
ProcessFacts factsOf(long pid)
{
    ProcessFacts facts;
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const std::string::size_type nameEnd = text.rfind(')');
    if (nameEnd == std::string::npos)
        return facts;
    std::istringstream fields(text.substr(nameEnd + 1));
    std::vector<std::string> values;
    for (std::string value; fields >> value;)
        values.push_back(value);
    if (values.size() < 20)
        return facts;
    facts.state = values[0].empty() ? '?' : values[0][0];
    facts.group = std::strtol(values[2].c_str(), nullptr, 10);
    facts.startTime = std::strtoull(values[19].c_str(), nullptr, 10);
    facts.valid = true;
    return facts;
}

// Whether the process runs as this account, confined: no new privileges and a
// system-call filter, as every confined child and what it starts has.
bool isConfinedOfThisAccount(long pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/status");
    bool account = false;
    bool noNewPrivileges = false;
    bool filtered = false;
    for (std::string line; std::getline(file, line);)
    {
        std::istringstream fields(line);
        std::string name;
        fields >> name;
        if (name == "Uid:")
        {
            unsigned long real = 0;
            account = static_cast<bool>(fields >> real) && real == ::getuid();
        }
        else if (name == "NoNewPrivs:")
            noNewPrivileges = line.find('1') != std::string::npos;
        else if (name == "Seccomp:")
            filtered = line.find('2') != std::string::npos;
    }
    return account && noNewPrivileges && filtered;
}

std::vector<long> runningProcesses()
{
    std::vector<long> pids;
    DIR* folder = ::opendir("/proc");
    if (folder == nullptr)
        return pids;
    while (const dirent* entry = ::readdir(folder))
        if (entry->d_name[0] >= '1' && entry->d_name[0] <= '9')
            pids.push_back(std::strtol(entry->d_name, nullptr, 10));
    ::closedir(folder);
    return pids;
}

// Recorded group -> its leader's start time.
using Groups = std::map<long, unsigned long long>;

// The record's folder, opened, and its name there: the record lies in a
// folder the group writes, so it is reached only from the opened folder.
struct RecordPlace
{
    OpenedFolder folder;
    std::string name;
    int error = 0;
};

RecordPlace placeOf(const std::string& path)
{
    RecordPlace place;
    const std::string::size_type slash = path.rfind('/');
    place.name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::string folder = slash == std::string::npos ? std::string(".")
                               : slash == 0               ? std::string("/")
                                                          : path.substr(0, slash);
    place.error = place.folder.open(folder);
    return place;
}

// The groups of the record, when it was written in this boot. The record is
// opened without following a link and without waiting (a FIFO at the name
// never holds the program), then looked at: what is not a regular file of
// this account with one link is nobody's record and is not read
// (`foreign` is set).
Groups readRecord(const RecordPlace& place, bool& foreign)
{
    Groups groups;
    foreign = false;
    if (place.error != 0)
        return groups;
    std::string text;
    if (const int error = place.folder.readOwnFile(place.name, kMaxRecordBytes, text); error != 0)
    {
        foreign = error != ENOENT;
        return groups;
    }
    std::istringstream lines(text);
    std::string boot;
    if (!std::getline(lines, boot) || boot != bootId())
        return groups;
    long group = 0;
    unsigned long long start = 0;
    while (lines >> group >> start)
        if (group > 1)
            groups[group] = start;
    return groups;
}

bool writeRecord(const std::string& path, const Groups& groups)
{
    const RecordPlace place = placeOf(path);
    if (place.error != 0)
        return false;
    if (groups.empty())
    {
        const int error = place.folder.removeEntry(place.name);
        return error == 0 || error == ENOENT;
    }
    std::string text = bootId() + "\n";
    for (const auto& [group, start] : groups)
        text += std::to_string(group) + " " + std::to_string(start) + "\n";
    // The work folder is shared with the group: written under a name no member
    // can guess, then renamed over whatever is at the name.
    return place.folder.replaceEntry(place.name, text, 0600) == 0;
}

// Whether the group is still the one recorded: its leader is the same
// process, or gone (a group outlives its leader, and while any process is in
// it, no new process gets its number).
bool isStillRecordedGroup(long group, unsigned long long leaderStart)
{
    const ProcessFacts leader = factsOf(group);
    return !leader.valid || (leader.group == group && leader.startTime == leaderStart);
}

unsigned endGroups(const Groups& groups)
{
    std::set<long> ended;
    for (int pass = 0; pass < kEndingPasses; ++pass)
    {
        bool found = false;
        for (const auto& [group, start] : groups)
        {
            if (!isStillRecordedGroup(group, start))
                continue;
            for (long pid : runningProcesses())
            {
                const ProcessFacts facts = factsOf(pid);
                if (!facts.valid || facts.group != group || facts.state == 'Z' || facts.startTime < start ||
                    !isConfinedOfThisAccount(pid))
                    continue;
                if (::kill(static_cast<pid_t>(pid), SIGKILL) == 0)
                {
                    ended.insert(pid);
                    found = true;
                }
            }
        }
        if (!found)
            break;
    }
    return static_cast<unsigned>(ended.size());
}

struct Record
{
    std::mutex mutex;
    std::string path;
    Groups groups;
};

Record& record()
{
    // Never destroyed: a child's watcher, which outlives its launcher, notes
    // the child's end even while the process exits.
    static Record* const instance = new Record;
    return *instance;
}
} // namespace

unsigned ConfinedGroups::endLeftovers(const std::string& recordPath, bool* foreignRecord)
{
    const RecordPlace place = placeOf(recordPath);
    bool foreign = false;
    const unsigned ended = endGroups(readRecord(place, foreign));
    if (place.error == 0)
        place.folder.removeEntry(place.name);
    if (foreignRecord != nullptr)
        *foreignRecord = foreign;
    return ended;
}

unsigned ConfinedGroups::takeOver(const std::string& recordPath, bool* foreignRecord)
{
    Record& kept = record();
    std::lock_guard<std::mutex> lock(kept.mutex);
    const unsigned ended = endLeftovers(recordPath, foreignRecord);
    kept.path = recordPath;
    kept.groups.clear();
    return ended;
}

void ConfinedGroups::stopRecording()
{
    Record& kept = record();
    std::lock_guard<std::mutex> lock(kept.mutex);
    kept.path.clear();
    kept.groups.clear();
}

std::string ConfinedGroups::recordPath()
{
    Record& kept = record();
    std::lock_guard<std::mutex> lock(kept.mutex);
    return kept.path;
}

void ConfinedGroups::noteStarted(int group)
{
    Record& kept = record();
    std::lock_guard<std::mutex> lock(kept.mutex);
    if (kept.path.empty())
        return;
    const ProcessFacts leader = factsOf(group);
    if (!leader.valid)
        return; // ended already: nothing of it to record
    kept.groups[group] = leader.startTime;
    writeRecord(kept.path, kept.groups);
}

void ConfinedGroups::noteEnded(int group)
{
    Record& kept = record();
    std::lock_guard<std::mutex> lock(kept.mutex);
    if (kept.path.empty() || kept.groups.erase(group) == 0)
        return;
    writeRecord(kept.path, kept.groups);
}
} // namespace Quarn::Platform

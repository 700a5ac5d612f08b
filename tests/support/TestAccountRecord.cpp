/*
 * Keeps a plain-text record with one "user NAME" or "group NAME" line per entry. Every write opens
 * the file without following links and with mode 0600, writes the whole text and syncs it before
 * closing. add appends and replace truncates and rewrites. entries reads only a regular file owned
 * by root, and keeps only names that pass isTestAccountName, because callers remove what it
 * returns.
 */
#include "support/TestAccountRecord.h"

#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace Quarn::TestSupport
{
namespace
{
std::string lineOf(const TestAccountRecord::Entry& entry)
{
    return std::string(entry.group ? "group " : "user ") + entry.name + "\n";
}

// Only the names tests give their accounts: the record names what is removed.
bool isTestAccountName(const std::string& name)
{
    // Example: "quarn-test-killed" passes. "Quarn" fails the prefix, and "quarn;x" fails the
    // character check, so no name carries upper case or shell punctuation.
    if (name.rfind("quarn", 0) != 0)
        return false;
    for (const char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
            return false;
    return true;
}

bool writeAll(int descriptor, const std::string& text)
{
    std::string::size_type done = 0;
    while (done < text.size())
    {
        // write may store fewer bytes than asked. The loop resumes at the offset until all are
        // written, and a result of 0 or an error gives up.
        const ssize_t written = ::write(descriptor, text.data() + done, text.size() - done);
        if (written <= 0)
            return false;
        done += static_cast<std::string::size_type>(written);
    }
    // True also requires fsync, so success means the bytes reached storage.
    return ::fsync(descriptor) == 0;
}

bool writeRecord(const std::string& path, const std::string& text, int flags)
{
    // O_NOFOLLOW makes open fail on a symbolic link at the path. The mode 0600 applies only when
    // the file is created.
    const int descriptor = ::open(path.c_str(), flags | O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (descriptor < 0)
        return false;
    const bool written = writeAll(descriptor, text);
    // close runs even after a failed write, and either failure returns false.
    return ::close(descriptor) == 0 && written;
}
} // namespace

TestAccountRecord::TestAccountRecord(std::string recordPath) : path(std::move(recordPath)) {}

std::vector<TestAccountRecord::Entry> TestAccountRecord::entries() const
{
    std::vector<Entry> found;
    struct stat status
    {
    };
    // Only root's own file is believed: it names accounts to remove.
    if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != 0)
        return found;
    std::ifstream in(path);
    std::string kind;
    std::string name;
    while (in >> kind >> name)
        if ((kind == "user" || kind == "group") && isTestAccountName(name))
            found.push_back({kind == "group", name});
    return found;
}

bool TestAccountRecord::add(const Entry& entry) const
{
    return writeRecord(path, lineOf(entry), O_APPEND);
}

bool TestAccountRecord::replace(const std::vector<Entry>& remaining) const
{
    std::string text;
    for (const Entry& entry : remaining)
        text += lineOf(entry);
    // An empty list truncates the record to nothing rather than removing the file.
    return writeRecord(path, text, O_TRUNC);
}
} // namespace Quarn::TestSupport

#pragma once

#include <Poco/Channel.h>
#include <Poco/Message.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

namespace Quarn::Utils
{
// When a log file is rotated and how long its archives are kept.
struct LogFileLimits
{
    // The file is archived before a line is written once it holds this much.
    std::uint64_t rotateBytes = 5ull * 1024 * 1024;
    // Archives "<path>.0" (the newest) to "<path>.<keptArchives - 1>".
    unsigned keptArchives = 10;
    // Archives older than this are removed at each rotation.
    std::chrono::hours keptFor{14 * 24};
};

// The log file of a program, one line per message, rotated to numbered
// archives. The file is opened only as this account's own regular file, or
// created anew, never through a link nor at a name another account took
// (Platform::openOwnFileForAppending): the log folder is shared, and a name
// planted there never receives a line. A full disk, a missing folder or a name
// that cannot be used never stops the program: the first failure to open or
// write the file writes one warning to standard error, saying why, and closes
// the file; from then on the lines meant for it are dropped (the console keeps
// receiving every line). Any thread.
class LogFileChannel : public Poco::Channel
{
public:
    explicit LogFileChannel(const std::string& path, LogFileLimits limits = LogFileLimits());

    void open() override;
    void close() override;
    void log(const Poco::Message& message) override;

    // True once the file has failed and lines are dropped.
    bool failed() const { return broken.load(); }

protected:
    ~LogFileChannel() override;

private:
    // Each step runs with the mutex held; false when the file was given up.
    bool openLocked();
    bool rotateLocked();
    bool writeLocked(const std::string& line);
    void closeLocked();
    void giveUpLocked(const std::string& reason);
    // Moves the archives one number up and drops those past the limits.
    void shiftArchives() const;
    std::string archivePath(unsigned number) const;

    const std::string path;
    const LogFileLimits limits;
    std::mutex mutex;
    int descriptor = -1;
    std::uint64_t size = 0;
    std::atomic<bool> broken{false};
};
} // namespace Quarn::Utils

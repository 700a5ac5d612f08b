#pragma once

#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/FileChannel.h>
#include <Poco/Message.h>

#include <atomic>
#include <string>

namespace Quarn::Utils
{
// The log file of a program: a rotating Poco::FileChannel that a full disk, a
// missing folder or a file that cannot be opened never lets stop the program.
// The first failure to open or write the file writes one warning to standard
// error and closes the file; from then on the lines meant for it are dropped
// (the console keeps receiving every line). Properties are those of
// Poco::FileChannel.
class LogFileChannel : public Poco::Channel
{
public:
    explicit LogFileChannel(const std::string& path);

    void open() override;
    void close() override;
    void log(const Poco::Message& message) override;
    void setProperty(const std::string& name, const std::string& value) override;
    std::string getProperty(const std::string& name) const override;

    // True once the file has failed and lines are dropped.
    bool failed() const { return broken.load(); }

protected:
    ~LogFileChannel() override;

private:
    // Runs a step of the file channel; a failure gives up the file.
    template <typename Step> void guarded(Step step);
    void giveUp(const std::string& reason);

    std::string path;
    Poco::AutoPtr<Poco::FileChannel> file;
    std::atomic<bool> broken{false};
};
} // namespace Quarn::Utils

#include "utils/LogFileChannel.h"

#include "utils/FoundationTexts.h"

#include <Poco/Exception.h>
#include <Poco/Format.h>

#include <cstdio>
#include <exception>

namespace Quarn::Utils
{
LogFileChannel::LogFileChannel(const std::string& pathValue)
    : path(pathValue), file(new Poco::FileChannel(pathValue))
{
}

LogFileChannel::~LogFileChannel() = default;

template <typename Step> void LogFileChannel::guarded(Step step)
{
    if (broken.load())
        return;
    try
    {
        step();
    }
    catch (const Poco::Exception& e)
    {
        giveUp(e.displayText());
    }
    catch (const std::exception& e)
    {
        giveUp(e.what());
    }
    catch (...)
    {
        giveUp(std::string());
    }
}

void LogFileChannel::giveUp(const std::string& reason)
{
    if (broken.exchange(true))
        return;
    // Not through the logger: this runs inside its channels.
    const std::string warning = Poco::format(std::string(Texts::LOG_FILE_FAILED), path, reason);
    std::fprintf(stderr, "%s\n", warning.c_str());
    std::fflush(stderr);
    try
    {
        file->close();
    }
    catch (...)
    {
        // The buffered lines are lost with the file.
    }
}

void LogFileChannel::open()
{
    guarded([this] { file->open(); });
}

void LogFileChannel::close()
{
    guarded([this] { file->close(); });
}

void LogFileChannel::log(const Poco::Message& message)
{
    guarded([this, &message] { file->log(message); });
}

void LogFileChannel::setProperty(const std::string& name, const std::string& value)
{
    file->setProperty(name, value);
}

std::string LogFileChannel::getProperty(const std::string& name) const
{
    return file->getProperty(name);
}
} // namespace Quarn::Utils

/*
 * Builds the logging chain once: the root logger sends to a pattern formatter, which passes each
 * line to a splitter that copies it to the log file channel and to the console.
 */
#include "utils/Logging.h"

#include "utils/FoundationTexts.h"
#include "utils/LogFileChannel.h"

#include <Poco/AutoPtr.h>
#include <Poco/ConsoleChannel.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Format.h>
#include <Poco/FormattingChannel.h>
#include <Poco/Logger.h>
#include <Poco/Path.h>
#include <Poco/PatternFormatter.h>
#include <Poco/SplitterChannel.h>

namespace Quarn::Utils
{
void setupLogging(const std::string& logFilePath, const std::string& levelName)
{
    Poco::Path parent = Poco::Path(logFilePath).parent();
    try
    {
        // A bare file name has an empty parent, which is the current folder, so there is nothing
        // to create.
        if (!parent.toString().empty())
            Poco::File(parent).createDirectories();
    }
    catch (const Poco::Exception&)
    {
        // The file channel fails to open in turn and says so once.
    }

    Poco::AutoPtr<LogFileChannel> fileChannel(new LogFileChannel(logFilePath));
    // Opening now makes a file that cannot be used warn at setup rather than at the first line.
    fileChannel->open();

    Poco::AutoPtr<Poco::ConsoleChannel> consoleChannel(new Poco::ConsoleChannel);
    Poco::AutoPtr<Poco::SplitterChannel> splitter(new Poco::SplitterChannel);
    splitter->addChannel(fileChannel);
    splitter->addChannel(consoleChannel);

    Poco::AutoPtr<Poco::PatternFormatter> formatter(new Poco::PatternFormatter);
    formatter->setProperty(Poco::PatternFormatter::PROP_PATTERN, Texts::LOG_PATTERN);
    Poco::AutoPtr<Poco::FormattingChannel> formatting(new Poco::FormattingChannel(formatter, splitter));
    // The empty name sets the channel of the root and of every logger already made.
    Poco::Logger::setChannel("", formatting);

    // Loggers made before this point get the level too, not only the root.
    Poco::Logger::setLevel("", Poco::Logger::parseLevel(levelName));

    Poco::Logger& root = Poco::Logger::root();
    // The separator and the level line are written only when the level admits information.
    if (root.information())
    {
        root.information(Texts::LOG_SEPARATOR_LINE, __FILE__, __LINE__);
        root.information(Poco::format(Texts::LOG_LEVEL_SET, root.getLevel()), __FILE__, __LINE__);
    }
}
} // namespace Quarn::Utils

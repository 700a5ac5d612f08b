/*
 * Checks the logging macros. Each level macro formats its arguments printf-style and logs at its
 * priority with the source file and line of the call. QUARN_LOG_CURRENT_EXCEPTION logs the
 * exception being handled at error priority and returns its text. MessageCapture puts a recording
 * channel and level on the root logger for one scope, then restores the old ones. logThrown runs a
 * thrower and calls the logging lambda from inside a catch-all, so the macro sees a current
 * exception.
 */
#include "utils/Logging.h"

#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Quarn::Utils;

namespace
{
// Keeps every message that reaches the root logger whole (text, priority,
// source file and line), and restores the root's channel and level afterwards.
class MessageCapture
{
public:
    explicit MessageCapture(int level) : channel_(new Channel)
    {
        previousChannel_ = Poco::Logger::root().getChannel();
        previousLevel_ = Poco::Logger::root().getLevel();
        // The second argument makes the Ptr take its own reference to channel_'s object, so the
        // root logger and the capture both keep it alive.
        Poco::Logger::setChannel("", Poco::Channel::Ptr(channel_.get(), true));
        Poco::Logger::setLevel("", level);
    }
    ~MessageCapture()
    {
        // Later tests log to the previous channel at the previous level again.
        Poco::Logger::setChannel("", previousChannel_);
        Poco::Logger::setLevel("", previousLevel_);
    }
    MessageCapture(const MessageCapture&) = delete;
    MessageCapture& operator=(const MessageCapture&) = delete;

    const std::vector<Poco::Message>& messages() const { return channel_->messages; }

private:
    struct Channel : Poco::Channel
    {
        void log(const Poco::Message& message) override { messages.push_back(message); }
        std::vector<Poco::Message> messages;
    };
    Poco::AutoPtr<Channel> channel_;
    Poco::Channel::Ptr previousChannel_;
    int previousLevel_;
};

void throwPoco()
{
    throw Poco::FileNotFoundException("a.obj");
}
void throwStandard()
{
    throw std::runtime_error("disk gone");
}
void throwOther()
{
    // A thrown value that is no exception class, the case where the macro has no text to return.
    throw 7;
}
// Texts a peer chose, quoted by the exception: a forged line, a long name.
void throwPocoOfAPeer()
{
    // Control characters in the text, which the peer formats must escape.
    throw Poco::FileNotFoundException("a\x1b[2J\r\nforged.obj");
}
void throwStandardOfAPeer()
{
    throw std::runtime_error("bad \x1b" + std::string(2000, 'n'));
}

// Logs what `thrower` throws the way a catch block of the programs does.
std::optional<std::string> logThrown(const std::function<void()>& thrower,
                                     const std::function<std::optional<std::string>()>& log)
{
    try
    {
        thrower();
    }
    catch (...)
    {
        // Called inside the handler, where the exception is still current; passes on the macro's
        // result.
        return log();
    }
    // Reached only when thrower returns normally; the case then fails and returns nothing.
    ADD_FAILURE() << "nothing thrown";
    return std::nullopt;
}
} // namespace

TEST(LogMacros, EachLevelLogsItsLineWithTheCallSite)
{
    MessageCapture capture(Poco::Message::PRIO_TRACE);
    // The first macro is on the next line and each following one a line lower, so message i must
    // carry line + i.
    const int line = __LINE__ + 1;
    QUARN_LOG_TRACE("trace %s", std::string("a"));
    QUARN_LOG_DEBUG("debug %d", 2);
    QUARN_LOG_INFO("information %s", std::string("c"));
    QUARN_LOG_WARNING("warning");
    QUARN_LOG_ERROR("error 100%");
    QUARN_LOG(Poco::Message::PRIO_INFORMATION, "by priority %s", std::string("f"));

    struct Expected
    {
        const char* text;
        Poco::Message::Priority priority;
    };
    const Expected expected[] = {
        {"trace a", Poco::Message::PRIO_TRACE},
        {"debug 2", Poco::Message::PRIO_DEBUG},
        {"information c", Poco::Message::PRIO_INFORMATION},
        {"warning", Poco::Message::PRIO_WARNING},
        // Without arguments the format is the text itself.
        {"error 100%", Poco::Message::PRIO_ERROR},
        {"by priority f", Poco::Message::PRIO_INFORMATION},
    };
    ASSERT_EQ(capture.messages().size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i)
    {
        const Poco::Message& message = capture.messages()[i];
        EXPECT_EQ(message.getText(), expected[i].text);
        EXPECT_EQ(message.getPriority(), expected[i].priority) << expected[i].text;
        EXPECT_STREQ(message.getSourceFile(), __FILE__) << expected[i].text;
        EXPECT_EQ(message.getSourceLine(), line + static_cast<int>(i)) << expected[i].text;
    }
}

TEST(LogMacros, LevelsBelowTheLoggersAreLeftOut)
{
    MessageCapture capture(Poco::Message::PRIO_WARNING);
    QUARN_LOG_INFO("information");
    QUARN_LOG_DEBUG("debug %s", std::string("x"));
    QUARN_LOG_WARNING("warning");
    // At warning level the information and debug calls produce nothing, not even an empty message.
    ASSERT_EQ(capture.messages().size(), 1u);
    EXPECT_EQ(capture.messages()[0].getText(), "warning");
}

TEST(LogCurrentException, EachKindGetsTheLineOfItsKind)
{
    // As the cases below show, the three formats serve, in order, a POCO exception, a standard one
    // and any other thrown value. The first two take the leading argument and the exception text.
    const ExceptionTexts threeTexts{"%s failed : %s", "%s failed : '%s'", "%s failed"};
    struct Case
    {
        const char* label;
        void (*thrower)();
        std::function<std::optional<std::string>()> log;
        std::string line;
        std::optional<std::string> returned;
    };
    // With only a prefix, a POCO text is left unquoted and a standard one quoted;
    // kQuotedExceptionTexts quotes both. The return is the POCO exception's display text or
    // what(), and nullopt for a value that is no exception.
    const Case cases[] = {
        {"prefix, POCO", throwPoco, [] { return QUARN_LOG_CURRENT_EXCEPTION("Store"); },
         "Store : File not found: a.obj", "File not found: a.obj"},
        {"prefix, standard", throwStandard, [] { return QUARN_LOG_CURRENT_EXCEPTION("Store"); },
         "Store : 'disk gone'", "disk gone"},
        {"prefix, other", throwOther, [] { return QUARN_LOG_CURRENT_EXCEPTION("Store"); }, "Store",
         std::nullopt},
        {"quoted, POCO", throwPoco, [] { return QUARN_LOG_CURRENT_EXCEPTION(kQuotedExceptionTexts, "Task"); },
         "Task : 'File not found: a.obj'", "File not found: a.obj"},
        {"quoted, standard", throwStandard,
         [] { return QUARN_LOG_CURRENT_EXCEPTION(kQuotedExceptionTexts, "Task"); }, "Task : 'disk gone'",
         "disk gone"},
        {"quoted, other", throwOther,
         [] { return QUARN_LOG_CURRENT_EXCEPTION(kQuotedExceptionTexts, "Task"); }, "Task", std::nullopt},
        {"texts with a leading argument, POCO", throwPoco,
         [&] { return QUARN_LOG_CURRENT_EXCEPTION(threeTexts, std::string("host-1")); },
         "host-1 failed : File not found: a.obj", "File not found: a.obj"},
        {"texts with a leading argument, standard", throwStandard,
         [&] { return QUARN_LOG_CURRENT_EXCEPTION(threeTexts, std::string("host-1")); },
         "host-1 failed : 'disk gone'", "disk gone"},
        {"texts with a leading argument, other", throwOther,
         [&] { return QUARN_LOG_CURRENT_EXCEPTION(threeTexts, std::string("host-1")); }, "host-1 failed",
         std::nullopt},
        // Without leading arguments a text with no argument of its own is taken whole.
        {"texts alone, other", throwOther,
         [] {
             // Here the exception text fills the first %s directly, and for the int throw the
             // third text is logged as it stands, its % untouched.
             return QUARN_LOG_CURRENT_EXCEPTION({"a : %s", "b : %s", "c 100%"});
         },
         "c 100%", std::nullopt},
        {"texts alone, POCO", throwPoco,
         [] {
             return QUARN_LOG_CURRENT_EXCEPTION({"a : %s", "b : %s", "c 100%"});
         },
         "a : File not found: a.obj", "File not found: a.obj"},
        // A text that may hold a peer's is escaped and cut in the line, and
        // returned as it is.
        {"peer texts, POCO", throwPocoOfAPeer,
         [] { return QUARN_LOG_CURRENT_EXCEPTION(kQuotedPeerExceptionTexts, "Task"); },
         "Task : 'File not found: a\\x1b[2J\\x0d\\x0aforged.obj'", "File not found: a\x1b[2J\r\nforged.obj"},
        {"peer texts, standard", throwStandardOfAPeer,
         [] { return QUARN_LOG_CURRENT_EXCEPTION(kPrefixedPeerExceptionTexts, "Store"); },
         "Store : 'bad \\x1b" + std::string(1019, 'n') + "...[2005]'", "bad \x1b" + std::string(2000, 'n')},
    };
    for (const Case& c : cases)
    {
        MessageCapture capture(Poco::Message::PRIO_TRACE);
        EXPECT_EQ(logThrown(c.thrower, c.log), c.returned) << c.label;
        ASSERT_EQ(capture.messages().size(), 1u) << c.label;
        // For the long peer text the line keeps the first 1024 bytes of the original: 4 of "bad ",
        // the \x1b byte and 1019 n. The \x1b is written out as text, followed by "..." and the
        // full length 2005 in brackets.
        EXPECT_EQ(capture.messages()[0].getText(), c.line) << c.label;
        // Every kind, including a plain int, logs at error priority.
        EXPECT_EQ(capture.messages()[0].getPriority(), Poco::Message::PRIO_ERROR) << c.label;
        // The macro expands inside a lambda written in this file, so the recorded source file is
        // this one.
        EXPECT_STREQ(capture.messages()[0].getSourceFile(), __FILE__) << c.label;
    }
}

#pragma once

#include <Poco/Any.h>
#include <Poco/Message.h>

#include <string>
#include <vector>

namespace Quarn::Utils
{
// What went wrong on a socket, sorted the way the transport reports failures.
struct SocketFailure
{
    enum Kind
    {
        Refused,       // Poco::Net::ConnectionRefusedException
        Aborted,       // Poco::Net::ConnectionAbortedException
        Reset,         // Poco::Net::ConnectionResetException
        Timeout,       // Poco::TimeoutException
        InvalidSocket, // Poco::Net::InvalidSocketException
        NotASocket,    // a POCO error for a descriptor that is no (longer a) socket (ENOTSOCK, EBADF)
        Net,           // any other Poco::Net::NetException
        Other,         // any other Poco::Exception
        Standard,      // any other std::exception
        Unknown,       // anything else
        KindCount
    };

    Kind kind = Unknown;
    std::string message; // Poco::Exception::message, or std::exception::what
    int code = 0;        // Poco::Exception::code

    // Sorts the exception that is being handled; call only inside a catch block.
    static SocketFailure current();
};

// How one operation reports each kind of failure: a log priority and text per
// kind. The text takes the operation's own leading arguments, then the
// failure's message and code (kinds Refused to Other), its message alone
// (Standard) or nothing more (Unknown).
struct SocketFailureTexts
{
    struct Entry
    {
        Poco::Message::Priority priority;
        const char* text;
    };
    Entry entries[SocketFailure::KindCount];

    // Logs the failure on the root logger when its level lets the line through.
    void log(const SocketFailure& failure, std::vector<Poco::Any> leading, const char* file, int line) const;
};

// Logs a formatted line on the root logger; the text is formatted only when
// the logger's level lets the line through.
void logRoot(Poco::Message::Priority priority, const char* file, int line, const char* text,
             const std::vector<Poco::Any>& args);
} // namespace Quarn::Utils

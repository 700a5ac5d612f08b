/*
 * Sorts the exception being handled into a SocketFailure kind and writes the log line for that
 * kind. current rethrows the exception and catches it clause by clause. SocketFailureTexts::log
 * then picks the priority and text for the kind and appends the failure's details to the caller's
 * arguments, and logRoot formats the line and logs it.
 */
#include "utils/SocketFailure.h"

#include <Poco/Exception.h>
#include <Poco/Format.h>
#include <Poco/Logger.h>
#include <Poco/Net/NetException.h>

#include <cerrno>
#include <exception>

namespace Quarn::Utils
{
SocketFailure SocketFailure::current()
{
    SocketFailure failure;
    try
    {
        // Rethrows the exception in flight; with none in flight the language calls std::terminate.
        throw;
    }
    catch (const Poco::Net::ConnectionRefusedException& e)
    {
        // The three connection exceptions are caught before Poco::Exception, from which they
        // derive, so the general clause sees only the rest.
        failure = {Refused, e.message(), e.code()};
    }
    catch (const Poco::Net::ConnectionAbortedException& e)
    {
        failure = {Aborted, e.message(), e.code()};
    }
    catch (const Poco::Net::ConnectionResetException& e)
    {
        failure = {Reset, e.message(), e.code()};
    }
    catch (const Poco::TimeoutException& e)
    {
        failure = {Timeout, e.message(), e.code()};
    }
    catch (const Poco::Net::InvalidSocketException& e)
    {
        failure = {InvalidSocket, e.message(), e.code()};
    }
    catch (const Poco::Exception& e)
    {
        // POCO reports a descriptor that is no socket (or no longer open) as an
        // I/O error; the transport treats it like a socket the peer has closed.
        if (e.code() == ENOTSOCK || e.code() == EBADF)
            failure = {NotASocket, e.message(), e.code()};
        else
            failure = {dynamic_cast<const Poco::Net::NetException*>(&e) ? Net : Other, e.message(), e.code()};
    }
    catch (const std::exception& e)
    {
        failure = {Standard, e.what(), 0};
    }
    catch (...)
    {
        failure = {Unknown, std::string(), 0};
    }
    return failure;
}

void SocketFailureTexts::log(const SocketFailure& failure, std::vector<Poco::Any> leading, const char* file,
                             int line) const
{
    // Indexed by kind, so kind must lie below KindCount.
    const Entry& entry = entries[failure.kind];
    // POCO priorities grow with verbosity, so a root level below the entry's priority drops the
    // line before any argument is added.
    if (Poco::Logger::root().getLevel() < entry.priority)
        return;
    if (failure.kind != SocketFailure::Unknown)
        leading.emplace_back(failure.message);
    if (failure.kind != SocketFailure::Unknown && failure.kind != SocketFailure::Standard)
        leading.emplace_back(failure.code);
    logRoot(entry.priority, file, line, entry.text, leading);
}

void logRoot(Poco::Message::Priority priority, const char* file, int line, const char* text,
             const std::vector<Poco::Any>& args)
{
    Poco::Logger& logger = Poco::Logger::root();
    if (logger.getLevel() < priority)
        return;
    std::string formatted;
    Poco::format(formatted, text, args);
    logger.log(Poco::Message(logger.name(), formatted, priority, file, line));
}
} // namespace Quarn::Utils

/*
 * Stateless helpers for end-to-end tests: counting a text in logs, tracking how many start/end
 * pairs are open at once, cutting a format to its fixed start, polling a condition until a
 * deadline, and finding processes by command line through /proc. Only waitFor blocks, sleeping the
 * calling thread between polls.
 */
#include "support/TextAndWaits.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/Stopwatch.h>
#include <Poco/Thread.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

namespace Quarn::TestSupport
{
size_t countOf(const std::string& text, const std::string& part)
{
    size_t count = 0;
    // The search resumes after the whole match, so matches never overlap: "aa" in "aaaa" counts 2,
    // not 3.
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

size_t mostAtOnce(const std::string& text, const std::string& start, const std::string& end)
{
    size_t now = 0;
    size_t most = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
    {
        // A line holding both texts counts as a start only; an end with nothing open is ignored,
        // so now never drops below zero. Lines start, start, end, start give most 2.
        if (line.find(start) != std::string::npos)
            most = std::max(most, ++now);
        else if (line.find(end) != std::string::npos && now > 0)
            --now;
    }
    return most;
}

size_t linesWith(const std::string& text, const std::string& part, const std::string& other)
{
    size_t count = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.find(part) != std::string::npos && line.find(other) != std::string::npos)
            ++count;
    return count;
}

std::string fixedStartOf(const std::string& format)
{
    // With no '%' find gives npos and substr keeps the whole format; "[%s] x" gives "[".
    return format.substr(0, format.find('%'));
}

bool waitFor(const std::function<bool()>& condition, long seconds)
{
    Poco::Stopwatch watch;
    watch.start();
    // The condition is tried before the clock, so one already true returns true at once; since
    // elapsedSeconds counts whole seconds, false comes only once at least seconds + 1 have passed.
    while (!condition())
    {
        if (watch.elapsedSeconds() > seconds)
            return false;
        Poco::Thread::sleep(20);
    }
    return true;
}

std::vector<int> processesRunning(const std::string& text)
{
    std::vector<int> found;
    for (Poco::DirectoryIterator it(std::string("/proc")), end; it != end; ++it)
    {
        if (it.name().find_first_not_of("0123456789") != std::string::npos)
            continue;
        // A process that ends meanwhile reads as an empty command line, or its read fails with
        // "No such process", which the stream reports by throwing.
        std::string command;
        try
        {
            std::ifstream file(it.path().toString() + "/cmdline", std::ios::binary);
            command.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        }
        catch (const std::ios_base::failure&)
        {
            continue;
        }
        // cmdline separates arguments with NUL bytes; as blanks they let text span arguments, so
        // "a b" matches the arguments a and b.
        for (char& c : command)
            c = c == '\0' ? ' ' : c;
        if (command.find(text) != std::string::npos)
            found.push_back(std::stoi(it.name()));
    }
    return found;
}
} // namespace Quarn::TestSupport

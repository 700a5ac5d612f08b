#include "support/TextAndWaits.h"

#include <Poco/Stopwatch.h>
#include <Poco/Thread.h>

namespace Quarn::TestSupport
{
size_t countOf(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

std::string fixedStartOf(const std::string& format)
{
    return format.substr(0, format.find('%'));
}

bool waitFor(const std::function<bool()>& condition, long seconds)
{
    Poco::Stopwatch watch;
    watch.start();
    while (!condition())
    {
        if (watch.elapsedSeconds() > seconds)
            return false;
        Poco::Thread::sleep(20);
    }
    return true;
}
} // namespace Quarn::TestSupport

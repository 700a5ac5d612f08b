/*
 * Ignores SIGPIPE for the whole process and reads the soft descriptor limit.
 */
#include "platform/Platform.h"

#include <csignal>
#include <sys/resource.h>

namespace Quarn::Platform
{
void ignoreSigPipe()
{
    std::signal(SIGPIPE, SIG_IGN);
}

std::optional<unsigned long long> openDescriptorLimit()
{
    rlimit descriptors{};
    // RLIM_INFINITY yields nothing rather than a huge number.
    if (::getrlimit(RLIMIT_NOFILE, &descriptors) != 0 || descriptors.rlim_cur == RLIM_INFINITY)
        return std::nullopt;
    return static_cast<unsigned long long>(descriptors.rlim_cur);
}
} // namespace Quarn::Platform

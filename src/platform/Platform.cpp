#include "platform/Platform.h"

#include <csignal>

namespace Quarn::Platform
{
void ignoreSigPipe()
{
    std::signal(SIGPIPE, SIG_IGN);
}
} // namespace Quarn::Platform

/*
 * Tells the parent's process id and reads which program a process runs through /proc/<id>/exe.
 */
#include "platform/ParentProcess.h"

#include <Poco/Format.h>

#include <unistd.h>
#include <vector>

namespace Quarn::Platform
{
unsigned getParentProcessId()
{
    return static_cast<unsigned>(::getppid());
}

std::string getProcessImageFileName(unsigned processId)
{
    std::string link = Poco::format("/proc/%u/exe", processId);
    std::vector<char> buffer(4096);
    ssize_t length = ::readlink(link.c_str(), buffer.data(), buffer.size());
    // readlink does not terminate the text, and a result that fills the buffer may be cut, so both
    // give empty.
    if (length <= 0 || static_cast<size_t>(length) >= buffer.size())
        return std::string();
    return std::string(buffer.data(), static_cast<size_t>(length));
}
} // namespace Quarn::Platform

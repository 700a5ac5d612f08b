#include "platform/MappedFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Quarn::Platform
{
MappedFile::MappedFile(const std::string& path, size_t largest)
{
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return;
    struct stat status
    {
    };
    if (::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode))
    {
        size = static_cast<size_t>(status.st_size);
        tooLarge = size > largest;
        if (tooLarge)
            size = 0;
        else if (size == 0)
            open = true;
        else
        {
            // The pages are mapped in one call: touching them one at a time
            // costs more than reading the file.
            void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, descriptor, 0);
            open = mapped != MAP_FAILED;
            address = open ? mapped : nullptr;
            if (!open)
                size = 0;
        }
    }
    ::close(descriptor);
}

MappedFile::~MappedFile()
{
    if (address)
        ::munmap(address, size);
}
} // namespace Quarn::Platform

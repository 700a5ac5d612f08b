#pragma once

// A private directory below /opt (0700, a new name the call made), removed
// again with its contents: absolute sources there must never be read as
// options ("/o"). Its path is empty when /opt is not writable.

#include <string>

namespace Quarn::TestSupport
{
class OptDirectory
{
public:
    OptDirectory();
    ~OptDirectory();
    OptDirectory(const OptDirectory&) = delete;
    OptDirectory& operator=(const OptDirectory&) = delete;
    std::string path;
};
} // namespace Quarn::TestSupport

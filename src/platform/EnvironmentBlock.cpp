/*
 * Copies the entries of environ up to its null terminator; a null environ gives none.
 */
#include "platform/EnvironmentBlock.h"

extern char** environ;

namespace Quarn::Platform
{
std::vector<std::string> readEnvironmentBlock()
{
    std::vector<std::string> entries;
    for (char** entry = environ; entry && *entry; ++entry)
        entries.emplace_back(*entry);
    return entries;
}
} // namespace Quarn::Platform

/*
 * Creates a fresh directory under a temporary name and points QUARN_PLATFORM_ROOT at it, saving
 * any earlier value. The destructor restores or unsets the variable, then deletes the tree. Path
 * helpers resolve names below the root, and the static helpers read, overwrite or generate seeded
 * noise for any path.
 */
#include "support/TempTree.h"

#include <Poco/Environment.h>
#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/TemporaryFile.h>

#include <fstream>
#include <random>
#include <sstream>

namespace Quarn::TestSupport
{
namespace
{
const char* const platformRootVariable = "QUARN_PLATFORM_ROOT";
}

TempTree::TempTree()
{
    // tempName only yields an unused name; the directory is created on the next line.
    root_ = Poco::TemporaryFile::tempName();
    Poco::File(root_).createDirectories();
    hadPreviousRoot_ = Poco::Environment::has(platformRootVariable);
    if (hadPreviousRoot_)
        previousRoot_ = Poco::Environment::get(platformRootVariable);
    Poco::Environment::set(platformRootVariable, root_);
}

TempTree::~TempTree()
{
    if (hadPreviousRoot_)
        Poco::Environment::set(platformRootVariable, previousRoot_);
    else
        ::unsetenv(platformRootVariable);
    try
    {
        // Removal errors are swallowed so the destructor does not throw.
        Poco::File(root_).remove(true);
    }
    catch (...)
    {
    }
}

std::string TempTree::path(const std::string& relative) const
{
    Poco::Path p(root_ + "/");
    // The relative name is parsed with '/' separators whatever the platform, and toString gives
    // the native form.
    p.append(Poco::Path(relative, Poco::Path::PATH_UNIX));
    return p.toString();
}

std::string TempTree::write(const std::string& relative, const std::string& content) const
{
    std::string target = path(relative);
    // Parents are created first, so a nested name like a/b.txt can be written into an empty tree.
    Poco::File(Poco::Path(target).parent()).createDirectories();
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out << content;
    return target;
}

std::string TempTree::read(const std::string& path)
{
    // When the file cannot be opened, nothing is extracted and the result is empty.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}
void TempTree::overwrite(const std::string& path, const std::string& content)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << content;
}

std::string TempTree::randomBytes(size_t size, unsigned seed)
{
    // mt19937 yields the same sequence for a seed on every platform, so equal seeds give equal
    // bytes. Only the low 8 bits of each draw are kept.
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(generator() & 0xff);
    return bytes;
}
} // namespace Quarn::TestSupport

#include "support/TempTree.h"

#include <Poco/Environment.h>
#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/TemporaryFile.h>

#include <fstream>
#include <sstream>

namespace Quarn::TestSupport
{
namespace
{
const char* const platformRootVariable = "QUARN_PLATFORM_ROOT";
}

TempTree::TempTree()
{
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
        Poco::File(root_).remove(true);
    }
    catch (...)
    {
    }
}

std::string TempTree::path(const std::string& relative) const
{
    Poco::Path p(root_ + "/");
    p.append(Poco::Path(relative, Poco::Path::PATH_UNIX));
    return p.toString();
}

std::string TempTree::write(const std::string& relative, const std::string& content) const
{
    std::string target = path(relative);
    Poco::File(Poco::Path(target).parent()).createDirectories();
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out << content;
    return target;
}

std::string TempTree::read(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}
} // namespace Quarn::TestSupport

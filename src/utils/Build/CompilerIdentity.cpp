/*
 * Builds the identity text from two parts: the clang-cl found on a search path, resolved to its
 * real file and stamped by its size and modification time, and a digest of the given cl.exe. A
 * file that is absent or cannot be read puts the missing marker in its part instead of raising an
 * error.
 */
#include "utils/Build/CompilerIdentity.h"

#include "platform/ClangClLocator.h"
#include "platform/FileSystem.h"
#include "utils/Build/BuildEnvironmentTexts.h"
#include "utils/CacheKeyHash.h"

#include <Poco/Environment.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Format.h>

#include <fstream>

namespace Quarn::Utils::Build
{
std::string CompilerIdentity::of(const std::map<std::string, std::string>& variables,
                                 const std::string& clExe)
{
    if (clExe.empty())
        return std::string();
    // The variables' own PATH wins. Only when they hold none does this process's PATH serve, and
    // it is empty if that is unset too.
    const auto path = variables.find(Texts::POSIX_PATH_VARIABLE);
    const std::string searchPath =
        path != variables.end() ? path->second : Poco::Environment::get(Texts::POSIX_PATH_VARIABLE, "");
    const std::string compiler = Platform::resolvedPath(Platform::ClangClLocator().find(searchPath));
    return Poco::format(Texts::COMPILER_IDENTITY_FORMAT,
                        compiler.empty() ? std::string(Texts::MISSING) : compiler, stampOf(compiler),
                        digestOf(clExe));
}

std::string CompilerIdentity::stampOf(const std::string& path)
{
    if (path.empty())
        return Texts::MISSING;
    try
    {
        Poco::File file(path);
        // Size and modification time stand for the clang binary instead of a digest, so only its
        // metadata is read.
        return Poco::format(Texts::FILE_STAMP_FORMAT, static_cast<Poco::UInt64>(file.getSize()),
                            static_cast<Poco::Int64>(file.getLastModified().epochMicroseconds()));
    }
    catch (const Poco::Exception&)
    {
        return Texts::MISSING;
    }
}
std::string CompilerIdentity::digestOf(const std::string& path)
{
    // A file that cannot be opened is no error of the hashing: it stands as missing, unlogged.
    if (!std::ifstream(path, std::ios::binary))
        return Texts::MISSING;
    // The digest the cache keys are made with, through the same helper.
    const std::string digest = CacheKeyHash::ofFile(path);
    return digest.empty() ? std::string(Texts::MISSING) : digest;
}
} // namespace Quarn::Utils::Build

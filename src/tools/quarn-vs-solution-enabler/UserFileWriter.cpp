#include "tools/quarn-vs-solution-enabler/UserFileWriter.h"

#include "platform/FileSystem.h"
#include "utils/File.h"

#include <Poco/DOM/DOMWriter.h>
#include <Poco/Exception.h>
#include <Poco/XML/XMLWriter.h>

#include <cerrno>
#include <filesystem>
#include <sstream>

namespace Quarn::Tools
{
namespace
{
// The file a path finally names: a symbolic link is followed (also to a target that
// does not exist yet), so the link stays and its target is written.
std::string followLinks(const std::string& path)
{
    namespace fs = std::filesystem;
    fs::path current(path);
    std::error_code error;
    for (int depth = 0; depth < 40 && fs::is_symlink(fs::symlink_status(current, error)); ++depth)
    {
        const fs::path target = fs::read_symlink(current, error);
        if (error)
            break;
        current = target.is_absolute() ? target : current.parent_path() / target;
    }
    return current.string();
}

std::string documentText(Poco::XML::Document* document)
{
    std::ostringstream out;
    Poco::XML::DOMWriter writer;
    writer.setNewLine("\n");
    writer.setOptions(Poco::XML::XMLWriter::CANONICAL_XML | Poco::XML::XMLWriter::WRITE_XML_DECLARATION |
                      Poco::XML::XMLWriter::PRETTY_PRINT);
    writer.writeNode(out, document);
    return out.str();
}
} // namespace

bool writeUserFile(const std::string& path, Poco::XML::Document* document)
{
    const std::string target = followLinks(path);
    // The directory may be writable where the file is not: a file the caller may
    // not write is left as it is, not replaced.
    const int accessError = Platform::writeAccessError(target);
    if (accessError != 0 && accessError != ENOENT)
        return false;
    std::string text;
    try
    {
        text = documentText(document);
    }
    catch (const Poco::Exception&)
    {
        return false;
    }
    return Utils::replaceFile(target, text);
}
} // namespace Quarn::Tools

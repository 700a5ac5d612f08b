#include "tools/quarn-vs-solution-enabler/UserFileWriter.h"

#include <Poco/DOM/DOMWriter.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/TemporaryFile.h>
#include <Poco/XML/XMLWriter.h>

#include <fstream>
#include <sys/stat.h>

namespace Quarn::Tools
{
namespace
{
void removeQuietly(const std::string& path)
{
    try
    {
        Poco::File(path).remove();
    }
    catch (const Poco::Exception&)
    {
    }
}
} // namespace

bool writeUserFile(const std::string& path, Poco::XML::Document* document)
{
    const std::string directory = Poco::Path(path).parent().toString();
    const std::string temporary = Poco::TemporaryFile::tempName(directory);
    try
    {
        {
            std::ofstream out(temporary, std::ios::out | std::ios::binary | std::ios::trunc);
            if (!out)
                return false;
            Poco::XML::DOMWriter writer;
            writer.setNewLine("\n");
            writer.setOptions(Poco::XML::XMLWriter::CANONICAL_XML |
                              Poco::XML::XMLWriter::WRITE_XML_DECLARATION |
                              Poco::XML::XMLWriter::PRETTY_PRINT);
            writer.writeNode(out, document);
            out.close();
            if (!out)
            {
                removeQuietly(temporary);
                return false;
            }
        }
        struct stat old;
        if (::stat(path.c_str(), &old) == 0)
            ::chmod(temporary.c_str(), old.st_mode & 07777);
        Poco::File(temporary).renameTo(path);
        return true;
    }
    catch (const Poco::Exception&)
    {
        removeQuietly(temporary);
        return false;
    }
}
} // namespace Quarn::Tools

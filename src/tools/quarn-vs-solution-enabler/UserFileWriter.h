#pragma once

#include <Poco/DOM/Document.h>

#include <string>

namespace Quarn::Tools
{
// Writes a user file as MSBuild reads it: an XML declaration and one element a
// line, indented by depth, with line feeds. The document goes to a new temporary
// file in the same directory that is then renamed into place, so a reader never
// sees half a file and a failed write leaves the old file as it was. A replaced
// file keeps its permission bits. A file the caller may not write is left alone;
// a symbolic link is written through to its target and stays a link. False when
// the file could not be written.
bool writeUserFile(const std::string& path, Poco::XML::Document* document);
} // namespace Quarn::Tools

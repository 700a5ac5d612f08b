# Script mode: writes OUTPUT, a C++ source holding the PNG files of the icons as
# byte arrays, looked up by their resource names.
#   cmake -DOUTPUT=<file.cpp> -DICONS="NAME=path;NAME=path" -P EmbedIcons.cmake
set(arrays "")
set(entries "")
set(index 0)
foreach(icon ${ICONS})
  string(REPLACE "=" ";" pair "${icon}")
  list(GET pair 0 name)
  list(GET pair 1 path)
  file(READ "${path}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND arrays "const unsigned char icon${index}[] = {${bytes}};\n")
  string(APPEND entries "    {\"${name}\", icon${index}, sizeof(icon${index})},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE "${OUTPUT}.tmp" "// Generated from the monitor's icon files; do not edit.
#include \"monitor/MonitorIcons.h\"

#include <cstring>

namespace Quarn::Monitor
{
namespace
{
${arrays}
struct Entry
{
    const char* name;
    const unsigned char* data;
    std::size_t size;
};
const Entry entries[] = {
${entries}};
} // namespace

bool findIconData(const std::string& name, const unsigned char*& data, std::size_t& size)
{
    for (const Entry& entry : entries)
    {
        if (name == entry.name)
        {
            data = entry.data;
            size = entry.size;
            return true;
        }
    }
    return false;
}
} // namespace Quarn::Monitor
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")

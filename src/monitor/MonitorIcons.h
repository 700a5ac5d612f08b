#pragma once

// The monitor's icons ("QUARN", "QUARN_ICO_WARNING"): PNG data compiled into
// the program and looked up by their resource names.

#include <wx/icon.h>

#include <cstddef>
#include <string>

namespace Quarn::Monitor
{
// The PNG bytes of the named icon; false for an unknown name.
bool findIconData(const std::string& name, const unsigned char*& data, std::size_t& size);
// The named icon; an invalid icon for an unknown name.
wxIcon loadIcon(const std::string& name);
// The named icon scaled to side x side pixels.
wxIcon loadIcon(const std::string& name, int side);
} // namespace Quarn::Monitor

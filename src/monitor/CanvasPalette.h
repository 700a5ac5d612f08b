#pragma once

// The canvas's colours: the 29 bubble colours in table order, where an agent's
// colour search starts (from its host name), and which text colour and outline
// go with a bubble colour.

#include <wx/colour.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Quarn::Monitor
{
struct PaletteColour
{
    const char* name;
    const char* value; // "#" and six hexadecimal digits
};

// The palette's entries in order ("blueberry" names two colours).
const std::vector<PaletteColour>& paletteColours();
// Parses the text and appends the colour.
void addPaletteColour(std::vector<wxColour>& palette, const std::string& value, const std::string& name);
// The 29 colours, in order.
std::vector<wxColour> initPalette();

// The bytes of the name, each taken as a signed 8-bit value, summed into an
// unsigned 32-bit number, modulo the palette's size.
std::size_t colourIndexForName(const std::string& hostName, std::size_t paletteSize);

// The text colour on a bubble: white when the bubble's brightness (0.299 R +
// 0.587 G + 0.114 B) is below 100, else black, so that a yellow bubble gets
// black text and a brown one white.
wxColour textColourFor(const wxColour& colour);
// The outline pen's colour: white when the brightness is below 120, else black.
wxColour outlineColourFor(const wxColour& colour);

// The stock colours the canvas draws with.
wxColour whiteColour();
wxColour blackColour();
wxColour lightGreyColour();
} // namespace Quarn::Monitor

/*
 * Turns the canvas's fixed colour table into wxColour values in table order, picks a start index
 * into a palette from a host name's bytes, and chooses black or white for text and outlines from a
 * bubble's perceived brightness.
 */
#include "monitor/CanvasPalette.h"

namespace Quarn::Monitor
{
const std::vector<PaletteColour>& paletteColours()
{
    // Built on the first call only; every call returns the same table.
    static const std::vector<PaletteColour> colours = {
        {"pumpkin", "#C2C032"},      {"pistachio", "#76d26f"},    {"chocolate", "#664a08"},
        {"smurf", "#4c9dff"},        {"blueberry", "#6c2ca8"},    {"orange", "#fa8344"},
        {"cherry", "#A5080B"},       {"mint", "#55CFBD"},         {"strawberry", "#db1230"},
        {"apple", "#a6ea5e"},        {"bubblegum", "#D6A3D8"},    {"peach", "#f2aa4d"},
        {"plum", "#aa1387"},         {"polar sea", "#26c3f7"},    {"nut", "#b8850e"},
        {"blackberry", "#6a188d"},   {"woodruff", "#24b063"},     {"banana", "#ffff0f"},
        {"mocha", "#1e1407"},        {"kiwi", "#29B450"},         {"lemon", "#F8DD31"},
        {"raspberry", "#fa7e91"},    {"caramel", "#c5a243"},      {"blueberry", "#b8bcff"},
        {"blackcurrant", "#af3765"}, {"passionfruit", "#f7d36f"}, {"pomegranate", "#d51013"},
        {"vanilla", "#f0e8e3"},      {"stracciatella", "#d8e0e3"}};
    return colours;
}

void addPaletteColour(std::vector<wxColour>& palette, const std::string& value, const std::string&)
{
    palette.emplace_back(wxString(value));
}

std::vector<wxColour> initPalette()
{
    std::vector<wxColour> palette;
    for (const PaletteColour& colour : paletteColours())
        addPaletteColour(palette, colour.value, colour.name);
    return palette;
}

std::size_t colourIndexForName(const std::string& hostName, std::size_t paletteSize)
{
    std::uint32_t sum = 0;
    for (char byte : hostName)
        sum += static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(byte)));
    // An empty palette gives 0 instead of dividing by zero, and an empty name sums to 0.
    return paletteSize == 0 ? 0 : sum % paletteSize;
}

namespace
{
// The colour's brightness as the eye sees it (ITU-R BT.601 weights), 0 to 255.
bool darkerThan(const wxColour& colour, double limit)
{
    return 0.299 * colour.Red() + 0.587 * colour.Green() + 0.114 * colour.Blue() < limit;
}
} // namespace

wxColour textColourFor(const wxColour& colour)
{
    return darkerThan(colour, 100) ? whiteColour() : blackColour();
}

// A grey of 110 on each channel thus gets black text but a white outline.
wxColour outlineColourFor(const wxColour& colour)
{
    return darkerThan(colour, 120) ? whiteColour() : blackColour();
}

wxColour whiteColour()
{
    return wxColour(255, 255, 255);
}

wxColour blackColour()
{
    return wxColour(0, 0, 0);
}

wxColour lightGreyColour()
{
    return wxColour(192, 192, 192);
}
} // namespace Quarn::Monitor

#pragma once

// Turns a stream of output into lines that end in CR LF, as the compiler's
// report reads on Windows: every line ends in exactly one CR before its LF, CRs
// already at its end included, and a last line without LF ends in one CR.
// Fed in chunks as they arrive; a run of CRs at a chunk's end waits for the
// next chunk.

#include <cstddef>
#include <string>

namespace Quarn::Tools
{
class CrLfLines
{
public:
    // The converted text of the chunk that can be given out now.
    std::string convert(const char* data, size_t size);
    // What is left at the end of the stream.
    std::string finish();

private:
    size_t heldCrs = 0;    // CRs seen since the last other character
    bool lineOpen = false; // something came since the last LF
};
} // namespace Quarn::Tools

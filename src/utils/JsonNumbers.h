#pragma once

// Numbers as they may travel in JSON.

#include <cmath>

namespace Quarn::Utils
{
// NaN and infinity have no JSON form: the writer would produce "nan" or "inf",
// which no receiver can parse, so they travel as 0.
inline double finiteJsonNumber(double value)
{
    return std::isfinite(value) ? value : 0.0;
}
} // namespace Quarn::Utils

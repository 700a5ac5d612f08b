#pragma once

// Fixed texts of the platform layer.

namespace Quarn::Platform::Texts
{
inline constexpr const char* PRIORITY_REFUSED =
    "Cannot change the priority of process %d to nice %d: %s. Continuing at the current priority.";
} // namespace Quarn::Platform::Texts

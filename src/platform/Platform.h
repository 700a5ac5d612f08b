#pragma once

// The Linux stand-ins for the operating-system services the programs were
// designed around live in this directory, each behind a small interface.

#include <optional>

namespace Quarn::Platform
{
// Every program calls this first: a peer that closes a connection must never end
// the process through SIGPIPE.
void ignoreSigPipe();

// The most descriptors this process may have open (its soft limit); nothing
// when it is unlimited or cannot be told.
std::optional<unsigned long long> openDescriptorLimit();
} // namespace Quarn::Platform

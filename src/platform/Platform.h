#pragma once

// The Linux stand-ins for the operating-system services the programs were
// designed around live in this directory, each behind a small interface.

namespace Quarn::Platform
{
// Every program calls this first: a peer that closes a connection must never end
// the process through SIGPIPE.
void ignoreSigPipe();
} // namespace Quarn::Platform

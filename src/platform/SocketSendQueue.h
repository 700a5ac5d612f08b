#pragma once

// What a TCP connection still has to get across: the bytes this side wrote
// that the peer has not acknowledged yet. A sender that waits for the peer's
// answer to a long transfer tells by it whether the peer is still taking the
// data (the count falls) or has gone silent (it stays).

namespace Quarn::Platform
{
// The bytes written to the connected TCP socket `socketDescriptor` that its
// peer has not acknowledged yet (sent or not); -1 when the system does not
// tell (no TCP socket).
long unacknowledgedSendBytes(int socketDescriptor);
} // namespace Quarn::Platform

#pragma once

// Whether a peer's address belongs to this machine: a loopback address, or an
// address of one of its network interfaces.

#include <functional>
#include <string>
#include <vector>

namespace Quarn::Platform
{
// The addresses of this machine's interfaces in text form (IPv4 dotted, IPv6
// without zone). Returns 0, or the errno value when the list cannot be had (then
// `addresses` is unchanged).
int listInterfaceAddresses(std::vector<std::string>& addresses);

// True for a loopback address (127.0.0.0/8, ::1, an IPv4-mapped loopback) and for
// an address of one of this machine's interfaces (an IPv4-mapped form counts as
// its IPv4 address). False for text that is no address and when the interface
// list cannot be had.
bool isLocalAddress(const std::string& address);

// Replaces the system's interface-address list, for tests; an empty function
// restores it.
using InterfaceAddressSource = std::function<int(std::vector<std::string>&)>;
void setInterfaceAddressSource(InterfaceAddressSource source);
} // namespace Quarn::Platform

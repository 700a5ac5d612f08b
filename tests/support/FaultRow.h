#pragma once

// A row of a table of faults that an end-to-end test runs one by one: the
// row's name, which the test's output prints and which names the test
// (::testing::PrintToStringParamName), and the fault.

#include <ostream>

namespace Quarn::TestSupport
{
template <typename Fault> struct FaultRow
{
    const char* name;
    Fault fault;
};

template <typename Fault> std::ostream& operator<<(std::ostream& out, const FaultRow<Fault>& row)
{
    return out << row.name;
}
} // namespace Quarn::TestSupport

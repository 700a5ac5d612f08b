#pragma once

// The record of the accounts and groups that tests made on this machine: each
// is written down before it is made and struck off once it is removed, so that
// what a killed test run made is known to the next run, which removes it first.
// The record is read and written only under the machine-wide lock of
// TestAccounts.

#include <string>
#include <vector>

namespace Quarn::TestSupport
{
class TestAccountRecord
{
public:
    struct Entry
    {
        bool group = false; // a group, else a user
        std::string name;
    };

    explicit TestAccountRecord(std::string recordPath);

    // What the record holds, oldest first; lines it cannot read are left out.
    std::vector<Entry> entries() const;
    // Adds the entry and syncs the record before the account is made.
    bool add(const Entry& entry) const;
    // Replaces what the record holds (the entries not yet removed).
    bool replace(const std::vector<Entry>& remaining) const;

private:
    std::string path;
};
} // namespace Quarn::TestSupport

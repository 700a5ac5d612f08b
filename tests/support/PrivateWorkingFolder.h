#pragma once

#include <gtest/gtest.h>

#include <string>

namespace Quarn::TestSupport
{
// The folder a test program runs in: its own, empty at the start, made below
// the temporary folder (TMPDIR) as quarn-test-cwd.<process id>.<random>, open
// to every account. Every test must leave it empty: what a test leaves where it
// runs fails that test and is removed, so that the next test starts in an empty
// folder again. The folders of programs that ended without removing theirs go
// when the next program starts.
class PrivateWorkingFolder : public ::testing::EmptyTestEventListener
{
public:
    // Makes the folder, moves the process into it and has every test checked
    // (the listener is the test framework's from then on). Throws when the
    // folder cannot be made or entered.
    static PrivateWorkingFolder* enter();
    // Removes the folder with what is left in it.
    void remove() const;

    void OnTestEnd(const ::testing::TestInfo& test) override;

private:
    explicit PrivateWorkingFolder(std::string path) : path_(std::move(path)) {}

    std::string path_;
};
} // namespace Quarn::TestSupport

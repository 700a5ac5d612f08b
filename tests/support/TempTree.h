#pragma once

#include <string>

namespace Quarn::TestSupport
{
// A private directory tree for one test. While it lives, QUARN_PLATFORM_ROOT
// points to it, so every fixed location of the platform layer lies below it.
// The tree and the variable are removed again on destruction.
class TempTree
{
public:
    TempTree();
    ~TempTree();
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    // The root directory, without a trailing separator.
    const std::string& root() const { return root_; }
    // The native path of a name below the root ("a/b.txt").
    std::string path(const std::string& relative) const;
    // Writes a file below the root, creating its directories.
    std::string write(const std::string& relative, const std::string& content) const;
    // Reads a whole file into a string (empty when it cannot be read).
    static std::string read(const std::string& path);
    // Replaces the file's whole content (creating it when absent), as damage would.
    static void overwrite(const std::string& path, const std::string& content);
    // `size` bytes of noise, the same for the same seed.
    static std::string randomBytes(size_t size, unsigned seed);

private:
    std::string root_;
    std::string previousRoot_;
    bool hadPreviousRoot_ = false;
};
} // namespace Quarn::TestSupport

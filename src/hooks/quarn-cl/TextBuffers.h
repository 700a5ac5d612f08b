#pragma once

// The buffers the hook reads its pre-processed texts into, each with the
// workspace of the check that reads the text, kept from one source to the
// next: as many as were in use at once (one per pre-processing running),
// never one per thread, each kept only while its buffer holds room for at
// most `largestKept` bytes, so that one huge text does not stay in memory for
// the rest of the run.

#include "hooks/quarn-cl/KeptMacrosCheck.h"
#include "platform/FileReadBuffer.h"

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace Quarn::Hook
{
class TextBuffers
{
public:
    struct Text
    {
        Platform::FileReadBuffer buffer;
        KeptMacrosCheck::Workspace check;
    };

    // A buffer in use, given back when the lease ends.
    class Lease
    {
    public:
        Lease() = default;
        Lease(Lease&& other) noexcept = default;
        Lease& operator=(Lease&& other) noexcept;
        ~Lease();

        // Empty when the lease holds no buffer (a default or moved-from lease).
        explicit operator bool() const { return text != nullptr; }
        Text& operator*() const { return *text; }
        Text* operator->() const { return text.get(); }

    private:
        friend class TextBuffers;
        Lease(TextBuffers* from, std::unique_ptr<Text> taken);
        void giveBack();

        TextBuffers* owner = nullptr;
        std::unique_ptr<Text> text;
    };

    // The run's buffers (for the hook's pre-processed texts), alive until the process ends.
    static TextBuffers& shared();

    explicit TextBuffers(size_t largestKeptBytes);
    // A kept buffer, or a new one when all are in use.
    Lease take();

private:
    void giveBack(std::unique_ptr<Text> text);

    const size_t largestKept;
    std::mutex mutex;
    std::vector<std::unique_ptr<Text>> kept;
};
} // namespace Quarn::Hook

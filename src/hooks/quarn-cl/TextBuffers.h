#pragma once

// The buffers the hook reads its pre-processed texts into, each with the
// workspace of the check that reads the text, kept from one source to the
// next: as many as were in use at once, never one per thread, and at most
// `mostInUse` of them, each kept only while its buffer holds room for at
// most `largestKept` bytes, so that one huge text does not stay in memory for
// the rest of the run.
// A text is read, checked and hashed in a small part of the time its
// pre-processing takes, so that a few buffers serve many pre-processings
// running at once: a source that finds all of them in use waits for one to
// come back rather than fill memory of its own, which costs more the first
// time it is touched than the text's whole check.

#include "hooks/quarn-cl/KeptMacrosCheck.h"
#include "platform/FileReadBuffer.h"

#include <condition_variable>
#include <cstddef>
#include <limits>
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

    explicit TextBuffers(size_t largestKeptBytes, size_t mostInUseValue = std::numeric_limits<size_t>::max());
    // How many buffers may be in use at once from now on (at least one).
    void setMostInUse(size_t most);
    // The bound for a run that pre-processes up to `places` sources at once.
    static size_t mostInUseFor(int places);
    // A kept buffer, or a new one when all are in use; while `mostInUse`
    // are, waits for one to come back.
    Lease take();
    // Takers waiting for a buffer to come back.
    size_t waitingTakers();

private:
    void giveBack(std::unique_ptr<Text> text);

    const size_t largestKept;
    std::mutex mutex;
    std::vector<std::unique_ptr<Text>> kept;
    std::condition_variable givenBack;
    size_t mostInUse;
    size_t inUse = 0;
    size_t waiting = 0;
};
} // namespace Quarn::Hook

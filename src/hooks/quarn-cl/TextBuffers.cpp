#include "hooks/quarn-cl/TextBuffers.h"

#include <algorithm>
#include <utility>

namespace Quarn::Hook
{
namespace
{
// Above this a buffer is freed once its text is done: a pre-processed source
// of the size of a large unit (Boost and a JSON library's header together
// make 17 MB) stays well below it.
constexpr size_t kLargestKeptText = size_t{64} << 20;
// Pre-processings per buffer: a text's read, check and digest take a
// twentieth of its pre-processing or less.
constexpr int kPlacesPerBuffer = 4;
} // namespace

TextBuffers::Lease::Lease(TextBuffers* from, std::unique_ptr<Text> taken)
    : owner(from), text(std::move(taken))
{
}

TextBuffers::Lease& TextBuffers::Lease::operator=(Lease&& other) noexcept
{
    if (this != &other)
    {
        giveBack();
        owner = other.owner;
        text = std::move(other.text);
    }
    return *this;
}

TextBuffers::Lease::~Lease()
{
    giveBack();
}

void TextBuffers::Lease::giveBack()
{
    if (text)
        owner->giveBack(std::move(text));
}

TextBuffers& TextBuffers::shared()
{
    // Never destroyed: a task that ends while the process exits still gives its buffer back.
    static TextBuffers* const buffers = new TextBuffers(kLargestKeptText);
    return *buffers;
}

TextBuffers::TextBuffers(size_t largestKeptBytes, size_t mostInUseValue)
    : largestKept(largestKeptBytes), mostInUse(std::max<size_t>(1, mostInUseValue))
{
}

void TextBuffers::setMostInUse(size_t most)
{
    {
        std::lock_guard<std::mutex> guard(mutex);
        mostInUse = std::max<size_t>(1, most);
    }
    givenBack.notify_all();
}

size_t TextBuffers::mostInUseFor(int places)
{
    return static_cast<size_t>(std::max(1, (places + kPlacesPerBuffer - 1) / kPlacesPerBuffer));
}

size_t TextBuffers::waitingTakers()
{
    std::lock_guard<std::mutex> guard(mutex);
    return waiting;
}

TextBuffers::Lease TextBuffers::take()
{
    std::unique_ptr<Text> text;
    {
        std::unique_lock<std::mutex> guard(mutex);
        ++waiting;
        givenBack.wait(guard, [this] { return inUse < mostInUse; });
        --waiting;
        ++inUse;
        if (!kept.empty())
        {
            text = std::move(kept.back());
            kept.pop_back();
        }
    }
    if (!text)
        text = std::make_unique<Text>();
    return Lease(this, std::move(text));
}

void TextBuffers::giveBack(std::unique_ptr<Text> text)
{
    {
        std::lock_guard<std::mutex> guard(mutex);
        --inUse;
        if (text->buffer.capacity() <= largestKept)
            kept.push_back(std::move(text));
    }
    givenBack.notify_one();
    // A buffer not kept is freed here, outside the lock.
}
} // namespace Quarn::Hook

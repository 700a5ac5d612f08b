#include "hooks/quarn-cl/TextBuffers.h"

#include <utility>

namespace Quarn::Hook
{
namespace
{
// Above this a buffer is freed once its text is done: a pre-processed source
// of the size of a large unit (Boost and a JSON library's header together
// make 17 MB) stays well below it.
constexpr size_t kLargestKeptText = size_t{64} << 20;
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

TextBuffers::TextBuffers(size_t largestKeptBytes) : largestKept(largestKeptBytes) {}

TextBuffers::Lease TextBuffers::take()
{
    std::unique_ptr<Text> text;
    {
        std::lock_guard<std::mutex> guard(mutex);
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
    if (text->buffer.capacity() > largestKept)
        return;
    std::lock_guard<std::mutex> guard(mutex);
    kept.push_back(std::move(text));
}
} // namespace Quarn::Hook

// SPDX-License-Identifier: MIT
#include "sim/MemoryStore.h"

#include <algorithm>
#include <utility>

namespace sim {

// Keeps a memory's bytes reachable through data_ and size_, whether they lie in owned_ or, with
// mapped_ set, in a file mapping. A move takes over the vector's buffer, so data_ stays valid. It
// also clears the source's mapped_, so a mapping is ended once.
MemoryStore::MemoryStore(std::size_t size, std::uint8_t fill)
    : owned_(size, fill), data_(owned_.data()), size_(size) {}

MemoryStore::~MemoryStore() {
    Release();
}

MemoryStore::MemoryStore(MemoryStore&& other) noexcept
    : owned_(std::move(other.owned_)),
      data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, false)) {}

MemoryStore& MemoryStore::operator=(MemoryStore&& other) noexcept {
    if (this != &other) {
        // Must come before the members are overwritten, since Unmap needs the old data_ and size_.
        Release();
        owned_ = std::move(other.owned_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        mapped_ = std::exchange(other.mapped_, false);
    }
    return *this;
}

void MemoryStore::Release() noexcept {
    if (mapped_) {
        Unmap(data_, size_);
        mapped_ = false;
    }
    owned_ = {};
    data_ = nullptr;
}

}  // namespace sim

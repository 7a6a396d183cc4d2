// SPDX-License-Identifier: MIT
#include "devlib/s37/MemoryChunks.h"

#include <cstddef>
#include <cstring>

namespace trelvane {

namespace {

// Lays contiguous runs of data into one zeroed work buffer and later reads them back as a list of
// views. A writer is allocated once and then goes through Open, Append and Close for each chunk,
// with list_.writePosition moving forward through the buffer. Append counts in the fill and end
// marker that Close will put behind the data. On the reading side, MemoryChunks takes the buffer
// out of the descriptor and follows the links only while they agree with the stored lengths.
constexpr std::size_t kEndMarkerSize = sizeof(kMemoryChunkEndMarker);

// Header fields are copied rather than accessed in place: the buffer is plain bytes.
template <typename T>
void Store(std::uint8_t* header, std::size_t offset, T value) {
    std::memcpy(header + offset, &value, sizeof(T));
}

template <typename T>
T Load(const std::uint8_t* header, std::size_t offset) {
    T value;
    std::memcpy(&value, header + offset, sizeof(T));
    return value;
}

}  // namespace

// A second call on the same descriptor frees a null pointer, which does nothing, because the first
// call emptied it.
void ReleaseMemoryChunks(MemoryChunkList& list) noexcept {
    std::free(list.buffer);
    list = MemoryChunkList{};
}

bool MemoryChunkWriter::Allocate(std::uint32_t capacity) {
    buffer_.reset(static_cast<std::uint8_t*>(std::calloc(capacity, 1)));
    if (!buffer_) {
        return false;
    }
    list_ = MemoryChunkList{buffer_.get(), buffer_.get(), capacity, 0, 0, nullptr};
    return true;
}

// Needs an open chunk, as list_.current is read without a null test.
std::uint32_t MemoryChunkWriter::CurrentLength() const {
    return Load<std::uint32_t>(reinterpret_cast<const std::uint8_t*>(list_.current),
                               offsetof(MemoryChunk, length));
}

bool MemoryChunkWriter::Open(std::uint32_t address) {
    if (Used() + kMemoryChunkHeaderSize + kEndMarkerSize > list_.capacity) {
        return false;
    }
    std::uint8_t* header = list_.writePosition;
    // The link stays null until Close sets it, so a chunk that was never closed ends a walk over
    // the links.
    Store<MemoryChunk*>(header, offsetof(MemoryChunk, next), nullptr);
    Store<std::uint32_t>(header, offsetof(MemoryChunk, address), address);
    Store<std::uint32_t>(header, offsetof(MemoryChunk, length), 0);
    list_.current = reinterpret_cast<MemoryChunk*>(header);
    list_.writePosition += kMemoryChunkHeaderSize;
    ++list_.chunkCount;
    return true;
}

bool MemoryChunkWriter::Append(std::span<const std::uint8_t> data) {
    std::uint32_t length = CurrentLength() + static_cast<std::uint32_t>(data.size());
    // Fill is worked out for the new total length, since the fill for the earlier length no longer
    // applies. With 8-byte alignment, 5 data bytes need 7 fill bytes and the 4-byte marker behind
    // them. A refused append leaves the chunk as it was.
    if (Used() + data.size() + MemoryChunkFill(length) + kEndMarkerSize > list_.capacity) {
        return false;
    }
    std::memcpy(list_.writePosition, data.data(), data.size());
    list_.writePosition += data.size();
    Store<std::uint32_t>(reinterpret_cast<std::uint8_t*>(list_.current),
                         offsetof(MemoryChunk, length), length);
    return true;
}

void MemoryChunkWriter::Close(bool last) {
    // Fill bytes are stepped over, not written: they keep the zeros that calloc gave them.
    list_.writePosition += MemoryChunkFill(CurrentLength());
    std::memcpy(list_.writePosition, kMemoryChunkEndMarker, kEndMarkerSize);
    list_.writePosition += kEndMarkerSize;
    auto* next = last ? nullptr : reinterpret_cast<MemoryChunk*>(list_.writePosition);
    Store<MemoryChunk*>(reinterpret_cast<std::uint8_t*>(list_.current), offsetof(MemoryChunk, next),
                        next);
}

// The chunk count and capacity keep their values; a null buffer pointer is what makes MemoryChunks
// treat the descriptor as empty.
void MemoryChunkWriter::Discard() {
    buffer_.reset();
    list_.buffer = nullptr;
    list_.writePosition = nullptr;
    list_.current = nullptr;
}

MemoryChunks::MemoryChunks(MemoryChunkList& list) : buffer_(list.buffer) {
    const std::uint8_t* start = list.buffer;
    std::size_t capacity = start != nullptr ? list.capacity : 0;
    std::uint32_t count = start != nullptr ? list.chunkCount : 0;
    list = MemoryChunkList{};
    std::size_t offset = 0;
    // Walks the chunks by their links, stopping at anything that would leave the buffer.
    for (std::uint32_t i = 0; i < count && offset + kMemoryChunkHeaderSize <= capacity; ++i) {
        const std::uint8_t* header = start + offset;
        auto length = Load<std::uint32_t>(header, offsetof(MemoryChunk, length));
        std::size_t dataOffset = offset + kMemoryChunkHeaderSize;
        // The loop condition has ensured dataOffset <= capacity, so the subtraction cannot wrap,
        // while adding an arbitrary length to an offset could.
        if (length > capacity - dataOffset) {
            break;
        }
        chunks_.push_back({Load<std::uint32_t>(header, offsetof(MemoryChunk, address)),
                           std::span<const std::uint8_t>(start + dataOffset, length)});
        auto next = reinterpret_cast<std::uintptr_t>(
            Load<const std::uint8_t*>(header, offsetof(MemoryChunk, next)));
        // With a 16-byte header and 8-byte alignment, a chunk of 5 bytes takes 16 + 5 + 7 + 4 =
        // 32, so the next header is expected 32 bytes on.
        offset = dataOffset + length + MemoryChunkFill(length) + kEndMarkerSize;
        // The null link of the last chunk ends the walk here too, after its data has been added to
        // the list.
        if (next != reinterpret_cast<std::uintptr_t>(start) + offset) {
            break;
        }
    }
}

}  // namespace trelvane

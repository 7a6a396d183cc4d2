// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

#include "devlib/VxStatus.h"

// Data gathered from an S-record file into contiguous memory chunks, laid end to end in one
// work buffer: header {next, address, length}, the data, fill bytes, and the end marker
// DE AD BE EF. A closed chunk's next link points just past its end marker; the last chunk's is
// null. Links are machine addresses, so their width follows the platform (a 16-byte header on
// 64-bit Linux). Every header starts at a multiple of alignof(MemoryChunk), so a caller may walk
// the links through the struct itself: the fill (0 to alignof - 1 bytes) brings data, fill and
// end marker together to a multiple of that alignment.
struct MemoryChunk {
    MemoryChunk* next;
    std::uint32_t address;
    std::uint32_t length;
    // `length` data bytes follow the header.
};

// The descriptor of a work buffer of chunks.
struct MemoryChunkList {
    std::uint8_t* buffer;         // start of the work buffer, where the first chunk begins
    std::uint8_t* writePosition;  // where the next byte is written
    std::uint32_t capacity;       // size of the work buffer
    std::uint32_t nextAddress;    // address that continues the current chunk
    std::uint32_t chunkCount;     // number of chunks opened
    MemoryChunk* current;         // the chunk opened last
};

namespace trelvane {

inline constexpr std::uint32_t kMemoryChunkBufferSize = 0x40000;
inline constexpr std::size_t kMemoryChunkHeaderSize = sizeof(MemoryChunk);
inline constexpr std::uint8_t kMemoryChunkEndMarker[4] = {0xDE, 0xAD, 0xBE, 0xEF};
static_assert(kMemoryChunkHeaderSize % alignof(MemoryChunk) == 0,
              "data starts right behind an aligned header");

// The fill bytes between a chunk's data of `length` bytes and its end marker.
constexpr std::size_t MemoryChunkFill(std::uint32_t length) {
    constexpr std::size_t kAlign = alignof(MemoryChunk);
    return (kAlign - (length + sizeof kMemoryChunkEndMarker) % kAlign) % kAlign;
}

// Releases a work buffer handed over by HandleS37Records and empties the descriptor.
void ReleaseMemoryChunks(MemoryChunkList& list) noexcept;

// Builds the chunks in a work buffer, never writing past its end.
class MemoryChunkWriter {
  public:
    // Allocates the work buffer; false when it cannot be had.
    bool Allocate(std::uint32_t capacity = kMemoryChunkBufferSize);

    MemoryChunkList& List() { return list_; }
    bool HasOpenChunk() const { return list_.current != nullptr; }

    // Number of data bytes in the current chunk so far.
    std::uint32_t CurrentLength() const;

    // Opens a chunk at the write position; false when the buffer has no room for it.
    bool Open(std::uint32_t address);

    // Appends data to the current chunk; false when the buffer has no room for it.
    bool Append(std::span<const std::uint8_t> data);

    // Writes fill and end marker behind the current chunk; a closed chunk that is not the
    // last one links to the next header position.
    void Close(bool last);

    // Gives the work buffer to the caller: the descriptor now owns it.
    void HandOver() { buffer_.release(); }

    // Frees the work buffer and empties the descriptor's links into it.
    void Discard();

  private:
    struct FreeDeleter {
        void operator()(std::uint8_t* p) const noexcept { std::free(p); }
    };

    std::size_t Used() const {
        return static_cast<std::size_t>(list_.writePosition - list_.buffer);
    }

    std::unique_ptr<std::uint8_t, FreeDeleter> buffer_;
    MemoryChunkList list_{};
};

// A safe view of a work buffer of chunks, for C++ callers: owns the buffer and walks the links
// once, checking that each stays inside it.
class MemoryChunks {
  public:
    struct Chunk {
        std::uint32_t address;
        std::span<const std::uint8_t> data;
    };

    MemoryChunks() = default;

    // Takes over the buffer of `list` (which is emptied).
    explicit MemoryChunks(MemoryChunkList& list);

    std::span<const Chunk> Chunks() const { return chunks_; }
    std::size_t Count() const { return chunks_.size(); }

  private:
    struct FreeDeleter {
        void operator()(std::uint8_t* p) const noexcept { std::free(p); }
    };

    std::unique_ptr<std::uint8_t, FreeDeleter> buffer_;
    std::vector<Chunk> chunks_;
};

}  // namespace trelvane

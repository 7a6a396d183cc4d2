// SPDX-License-Identifier: MIT
#include "devlib/s37/HandleS37Records.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "devlib/TextConvert.h"
#include "devlib/VxLog.h"

namespace {

constexpr const char* kName = "HandleS37Records";
constexpr const char* kBufferFull = "HandleS37Records(memory chunks exceed the work buffer)";

// A record opens a chunk when none is open yet or when it does not continue the open one.
bool OpensChunk(bool chunkOpen, std::uint32_t nextAddress, std::uint32_t address) {
    return !chunkOpen || address != nextAddress;
}

// Opens, continues and closes chunks as the records arrive: a record whose address does not
// continue the current chunk starts a new one. Chunks are never merged or sorted.
class ChunkGatherer final : public trelvane::S37RecordHandler {
  public:
    explicit ChunkGatherer(trelvane::MemoryChunkWriter& writer) : writer_(writer) {}

    VxStatus OnAddress(const S37Record& record) override {
        MemoryChunkList& list = writer_.List();
        bool opens = OpensChunk(writer_.HasOpenChunk(), list.nextAddress, record.address);
        list.nextAddress = record.address;
        if (!opens) {
            return VXSTATUS_OK;
        }
        if (writer_.HasOpenChunk()) {
            std::uint32_t length = writer_.CurrentLength();
            writer_.Close(false);
            VxLogValue(VXLOG_S37 | VXLOG_DETAIL, "HandleS37Records::Closing memory chunk",
                       static_cast<std::int32_t>(length));
        }
        if (!writer_.Open(record.address)) {
            return BufferFull();
        }
        VxLogValue(VXLOG_S37 | VXLOG_DETAIL, "HandleS37Records::Opening new memory chunk",
                   static_cast<std::int32_t>(record.address));
        return VXSTATUS_OK;
    }

    VxStatus OnRecord(const S37Record& record) override {
        if (!writer_.Append(std::span(record.data.data(), record.length))) {
            return BufferFull();
        }
        writer_.List().nextAddress += record.length;
        return VXSTATUS_OK;
    }

    const char* FailureMessage() const override { return kBufferFull; }

  private:
    static VxStatus BufferFull() {
        VxLog(VXLOG_S37 | VXLOG_ERROR, kBufferFull);
        return VXSTATUS_NO_MEMORY;
    }

    trelvane::MemoryChunkWriter& writer_;
};

// Notes where chunks begin and how long they grow, by the same rule as the gatherer, without
// keeping their data: no work buffer limits it, and each chunk goes to the sink once closed.
// A record is taken only when its whole line passed, so a failing record leaves no chunk.
class ChunkOutline final : public trelvane::S37RecordHandler {
  public:
    explicit ChunkOutline(const trelvane::S37ChunkSink& sink) : sink_(sink) {}

    VxStatus OnRecord(const S37Record& record) override {
        if (OpensChunk(open_, next_, record.address)) {
            Flush();
            current_ = {record.address, 0};
            open_ = true;
        }
        current_.length += record.length;
        next_ = record.address + record.length;
        return VXSTATUS_OK;
    }

    // Hands the chunk still open to the sink; called once the reading has ended.
    void Flush() {
        if (open_) {
            open_ = false;
            sink_(current_);
        }
    }

  private:
    const trelvane::S37ChunkSink& sink_;
    trelvane::S37ChunkSpan current_{0, 0};
    std::uint32_t next_ = 0;
    bool open_ = false;
};

struct Request {
    std::uint32_t options = 0;
    std::optional<std::filesystem::path> path;
    const char* const* lines = nullptr;
    std::uint32_t lineCount = 0;
    const trelvane::S37ChunkSink* outline = nullptr;  // outline the chunks without gathering them
};

// Reads the lines of the request's source; files are closed here, with their own failure.
trelvane::S37ReadResult ReadSource(const Request& request, trelvane::S37RecordHandler& handler) {
    trelvane::S37Reader reader(kName, handler);
    if (!request.path) {
        trelvane::S37ArrayLineSource source(request.lines, request.lineCount);
        return reader.Read(source);
    }
    trelvane::S37FileLineSource file(*request.path);
    trelvane::S37ReadResult result;
    if (!file.IsOpen()) {
        trelvane::S37FailSystemStep(result, kName, "fopen", VXSTATUS_FILE_OPEN_ERROR);
        return result;
    }
    result = reader.Read(file);
    if (!file.Close()) {
        trelvane::S37FailSystemStep(result, kName, "fclose", VXSTATUS_FILE_CLOSE_ERROR);
    }
    return result;
}

// The reading shared by the C interface and the C++ one. The writer keeps the work buffer
// when the reading succeeded; otherwise it is freed and the descriptor holds no links into it.
trelvane::S37ReadResult Handle(const Request& request, trelvane::MemoryChunkWriter& writer) {
    VxLogValue(VXLOG_S37, "HandleS37Records(options)", static_cast<std::int32_t>(request.options));
    trelvane::S37ReadResult result;
    bool chunks = (request.options & VXS37_CHUNKS) != 0;
    if ((!request.path && request.lines == nullptr) ||
        (request.lines != nullptr && request.lineCount == 0)) {
        result.status = VXSTATUS_INVALID_OPERATION;
    } else if (chunks && !writer.Allocate()) {
        result.status = VXSTATUS_NULL_BUFFER;
    } else {
        trelvane::S37RecordHandler noChunks;
        ChunkGatherer gatherer(writer);
        if (chunks) {
            result = ReadSource(request, gatherer);
        } else if (request.outline != nullptr) {
            ChunkOutline outline(*request.outline);
            result = ReadSource(request, outline);
            outline.Flush();
        } else {
            result = ReadSource(request, noChunks);
        }
        bool closeFailed = result.status == VXSTATUS_FILE_CLOSE_ERROR;
        if (!closeFailed && result.status == VXSTATUS_OK && writer.HasOpenChunk()) {
            std::uint32_t length = writer.CurrentLength();
            writer.Close(true);
            VxLogValue(VXLOG_S37 | VXLOG_DETAIL, "HandleS37Records::Closing final memory chunk",
                       static_cast<std::int32_t>(length));
        }
    }
    if (result.status != VXSTATUS_OK) {
        writer.Discard();
    }
    return result;
}

void Finish() {
    VxLog(VXLOG_S37, "HandleS37Records(end)");
}

trelvane::S37ScanResult Scan(Request request, bool outline) {
    trelvane::MemoryChunkWriter writer;
    trelvane::S37ScanResult scan;
    const trelvane::S37ChunkSink collect = [&scan](const trelvane::S37ChunkSpan& chunk) {
        scan.outline.push_back(chunk);
    };
    if (outline && (request.options & VXS37_CHUNKS) == 0) {
        request.outline = &collect;
    }
    scan.read = Handle(request, writer);
    if (scan.read.status == VXSTATUS_OK && (request.options & VXS37_CHUNKS) != 0) {
        writer.HandOver();
        scan.chunks = trelvane::MemoryChunks(writer.List());
        for (const auto& chunk : scan.chunks.Chunks()) {
            scan.outline.push_back({chunk.address, static_cast<std::uint32_t>(chunk.data.size())});
        }
    }
    Finish();
    return scan;
}

trelvane::S37ReadResult Outline(Request request, const trelvane::S37ChunkSink& sink) {
    trelvane::MemoryChunkWriter writer;
    request.outline = &sink;
    trelvane::S37ReadResult result = Handle(request, writer);
    Finish();
    return result;
}

}  // namespace

VxStatus HandleS37Records(std::uint32_t options, const char16_t* path, const char* const* lines,
                          std::uint32_t lineCount, MemoryChunkList* descriptor,
                          std::uint32_t descriptorSize) {
    Request request{options, std::nullopt, lines, lineCount};
    if (path != nullptr) {
        request.path = trelvane::FileNamePath(path);
    }
    trelvane::MemoryChunkWriter writer;
    VxStatus status = Handle(request, writer).status;
    bool wantsDescriptor = descriptor != nullptr && descriptorSize != 0;
    // Only a descriptor that holds the whole buffer field can give the buffer back to be freed.
    bool takesBuffer = descriptor != nullptr && descriptorSize >= sizeof(MemoryChunkList::buffer);
    if (status == VXSTATUS_OK && takesBuffer) {
        writer.HandOver();
    } else {
        writer.Discard();
    }
    if (wantsDescriptor && (options & VXS37_CHUNKS) != 0) {
        std::size_t size = std::min<std::size_t>(descriptorSize, sizeof(MemoryChunkList));
        std::memcpy(descriptor, &writer.List(), size);
    }
    Finish();
    return status;
}

trelvane::S37ScanResult trelvane::ScanS37File(const std::filesystem::path& path,
                                              std::uint32_t options, bool outline) {
    return Scan(Request{options, path, nullptr, 0}, outline);
}

trelvane::S37ScanResult trelvane::ScanS37Lines(std::span<const char* const> lines,
                                               std::uint32_t options, bool outline) {
    return Scan(
        Request{options, std::nullopt, lines.data(), static_cast<std::uint32_t>(lines.size())},
        outline);
}

trelvane::S37ReadResult trelvane::OutlineS37File(const std::filesystem::path& path,
                                                 const trelvane::S37ChunkSink& sink) {
    return Outline(Request{0, path, nullptr, 0}, sink);
}

trelvane::S37ReadResult trelvane::OutlineS37Lines(std::span<const char* const> lines,
                                                  const trelvane::S37ChunkSink& sink) {
    return Outline(Request{0, std::nullopt, lines.data(), static_cast<std::uint32_t>(lines.size())},
                   sink);
}

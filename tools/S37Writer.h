// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>

// Writes Motorola S-records the way our firmware files hold them: S3 data records with 32-bit
// addresses, each line ending in LF, and an S7 termination record.
namespace tools {

// One S3 record line (with LF) for up to 250 data bytes at `address`.
std::string FormatS3Record(std::uint32_t address, std::span<const std::uint8_t> data);

// The S7 termination record line (with LF).
std::string FormatS7Record(std::uint32_t entryAddress = 0);

// A whole file: `data` from `address` on in records of `recordSize` bytes, then S7.
std::string FormatS37File(std::uint32_t address, std::span<const std::uint8_t> data,
                          std::size_t recordSize = 32);

// A file of pseudo-random data in S3 records, as trelvane-mkimage writes it.
struct S37FileLayout {
    std::uint32_t address = 0;           // address of the first data byte
    std::size_t size = 256;              // data bytes in all, unless `records` is set
    std::optional<std::size_t> records;  // number of records, each of recordSize bytes
    std::size_t recordSize = 32;         // data bytes per record (the last may hold fewer)
    std::uint32_t gap = 0;               // addresses left free after each record
    std::uint32_t seed = 1;              // seed of the data (std::mt19937)
    std::optional<std::uint8_t> avoid;   // a data byte never written (the next value instead)
};

// Writes such a file, then S7, record by record as the data is drawn, so that a file of any
// size needs the memory of one record only. Without a gap the text is that of FormatS37File
// over the same data; with one, every record begins a memory chunk of its own. False when the
// stream failed.
bool WriteS37File(std::ostream& out, const S37FileLayout& layout);

}  // namespace tools

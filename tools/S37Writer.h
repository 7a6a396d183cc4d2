#pragma once

#include <cstddef>
#include <cstdint>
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

}  // namespace tools

// SPDX-License-Identifier: MIT
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <sstream>
#include <string_view>
#include <vector>

#include "sim/SimDevice.h"
#include "tests/support/TempFile.h"
#include "tools/FirmwareImage.h"

// Firmware files that trelvane-mkimage's generator makes, for the tests that upgrade simulated
// devices, and the EEPROM of such a device as it stands.

inline tools::FirmwareSpec Spec(std::string_view family,
                                tools::FirmwareKind kind = tools::FirmwareKind::kPatch,
                                std::optional<std::size_t> eepromSize = std::nullopt) {
    tools::FirmwareSpec spec;
    spec.family = tools::FindImageFamily(family);
    spec.kind = kind;
    spec.eepromSize = eepromSize;
    return spec;
}

inline std::unique_ptr<TempFile> MakeFirmwareFile(const tools::FirmwareSpec& spec,
                                                  std::string_view suffix = ".s37") {
    std::ostringstream text;
    EXPECT_TRUE(tools::WriteFirmwareFile(text, spec));
    return std::make_unique<TempFile>(text.str(), suffix);
}

inline std::vector<std::uint8_t> Snapshot(sim::SimDevice& device) {
    const std::span<std::uint8_t> e = device.Memory(0);
    return {e.begin(), e.end()};
}

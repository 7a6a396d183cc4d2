// SPDX-License-Identifier: MIT
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <system_error>
#include <vector>

// Runs a fuzz target over saved inputs without libFuzzer, so that the normal test build
// replays every input that once crashed a target, under its sanitizers. Arguments are input
// files or directories of them (read recursively, in name order). Fails when an argument
// cannot be read or no input was found; a target that finds a broken invariant aborts.

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> InputsOf(const fs::path& argument) {
    std::vector<fs::path> inputs;
    if (fs::is_regular_file(argument)) {
        inputs.push_back(argument);
        return inputs;
    }
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(argument)) {
        if (entry.is_regular_file()) {
            inputs.push_back(entry.path());
        }
    }
    std::sort(inputs.begin(), inputs.end());
    return inputs;
}

std::vector<std::uint8_t> ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in),
                                     std::istreambuf_iterator<char>());
}

void Replay(const fs::path& input) {
    std::printf("replaying %s\n", input.c_str());
    std::fflush(stdout);
    std::vector<std::uint8_t> bytes = ReadAll(input);
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t replayed = 0;
    for (const char* argument : std::span(argv, static_cast<std::size_t>(argc)).subspan(1)) {
        std::error_code error;
        if (!fs::exists(argument, error)) {
            std::fprintf(stderr, "no such input: %s\n", argument);
            return 1;
        }
        for (const fs::path& input : InputsOf(argument)) {
            Replay(input);
            ++replayed;
        }
    }
    if (replayed == 0) {
        std::fprintf(stderr, "no inputs to replay\n");
        return 1;
    }
    std::printf("%zu inputs replayed\n", replayed);
    return 0;
}

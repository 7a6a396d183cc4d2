#include <CLI/CLI.hpp>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <random>
#include <vector>

#include "platform/Version.h"
#include "tools/S37Writer.h"

namespace {

struct S37Options {
    std::string output;
    std::uint32_t address = 0;
    std::size_t size = 256;
    std::size_t recordSize = 32;
    std::uint32_t seed = 1;
};

std::vector<std::uint8_t> MakeData(std::size_t size, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> data(size);
    for (auto& byte : data) {
        byte = static_cast<std::uint8_t>(random());
    }
    return data;
}

int WriteS37(const S37Options& options) {
    std::string text = tools::FormatS37File(options.address, MakeData(options.size, options.seed),
                                            options.recordSize);
    std::ofstream out(options.output, std::ios::binary);
    out << text;
    if (!out.flush()) {
        std::cerr << "trelvane-mkimage: cannot write " << options.output << '\n';
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"trelvane-mkimage: makes firmware files for tests, benchmarks and demos"};
    app.set_version_flag("--version",
                         std::string("trelvane-mkimage ") + platform::kTrelvaneVersion);
    app.require_subcommand(1);

    int exitCode = 0;
    auto s37 = std::make_shared<S37Options>();
    auto* command = app.add_subcommand(
        "s37", "An S-record file of S3 data records (pseudo-random data) and an S7 record");
    command->add_option("-o,--output", s37->output, "File to write")->required();
    command->add_option("--address", s37->address, "Address of the first data byte")
        ->capture_default_str();
    command->add_option("--size", s37->size, "Number of data bytes")->capture_default_str();
    command->add_option("--record-size", s37->recordSize, "Data bytes per record")
        ->check(CLI::Range(1, 250))
        ->capture_default_str();
    command->add_option("--seed", s37->seed, "Seed of the data")->capture_default_str();
    command->callback([s37, &exitCode] { exitCode = WriteS37(*s37); });

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? 0 : 2;
    }
    return exitCode;
}

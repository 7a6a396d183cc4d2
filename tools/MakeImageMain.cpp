#include <CLI/CLI.hpp>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <new>
#include <string>

#include "devlib/VxStatus.h"
#include "platform/Version.h"
#include "tools/S37Writer.h"

namespace {

struct S37Options {
    std::string output;
    tools::S37FileLayout layout;
};

// Large writes keep system calls rare on files of hundreds of megabytes.
constexpr std::size_t kOutputBufferSize = 1 << 20;

int WriteS37(const S37Options& options) {
    auto buffer = std::make_unique_for_overwrite<char[]>(kOutputBufferSize);
    std::ofstream out;
    out.rdbuf()->pubsetbuf(buffer.get(), kOutputBufferSize);
    out.open(options.output, std::ios::binary);
    if (!tools::WriteS37File(out, options.layout)) {
        std::cerr << "trelvane-mkimage: cannot write " << options.output << '\n';
        return 1;
    }
    return 0;
}

int Run(int argc, char** argv) {
    CLI::App app{"trelvane-mkimage: makes firmware files for tests, benchmarks and demos"};
    app.set_version_flag("--version",
                         std::string("trelvane-mkimage ") + platform::kTrelvaneVersion);
    app.require_subcommand(1);

    auto s37 = std::make_shared<S37Options>();
    auto* command = app.add_subcommand(
        "s37", "An S-record file of S3 data records (pseudo-random data) and an S7 record");
    command->add_option("-o,--output", s37->output, "File to write")->required();
    command->add_option("--address", s37->layout.address, "Address of the first data byte")
        ->capture_default_str();
    auto* size = command->add_option("--size", s37->layout.size, "Number of data bytes")
                     ->capture_default_str();
    command
        ->add_option("--records", s37->layout.records,
                     "Number of records, each of --record-size bytes (instead of --size)")
        ->excludes(size);
    command
        ->add_option("--record-size", s37->layout.recordSize,
                     "Data bytes per record (0 for empty records, with --records only)")
        ->check(CLI::Range(0, 250))
        ->capture_default_str();
    command
        ->add_option("--gap", s37->layout.gap,
                     "Addresses left free after each record, so that each starts a chunk")
        ->capture_default_str();
    command->add_option("--seed", s37->layout.seed, "Seed of the data")->capture_default_str();

    try {
        app.parse(argc, argv);
        if (s37->layout.recordSize == 0 && !s37->layout.records) {
            throw CLI::ValidationError("--record-size", "0 needs --records");
        }
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? 0 : 2;
    }
    return WriteS37(*s37);
}

}  // namespace

// Exhausted memory is reported as status 5 with exit status 1, never as an abort on an
// uncaught std::bad_alloc. The report itself allocates nothing.
int main(int argc, char** argv) {
    try {
        return Run(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "trelvane-mkimage: %s (status %d)\n",
                     VxGetStatusText(VXSTATUS_NO_MEMORY), VXSTATUS_NO_MEMORY);
        return 1;
    }
}

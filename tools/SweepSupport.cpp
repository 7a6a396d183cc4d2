// SPDX-License-Identifier: MIT
#include "tools/SweepSupport.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace tools::sweep {

// Supports a sweep that stops an operation after varying numbers of reports. A binary search finds
// how many reports the operation takes, and that length is what the cut-point list is built from.
// The other helpers move whole files to and from memory, fill in placeholders and join arguments
// into a command line, and pick the closing line of a child's output. They share no state.
Bytes ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool WriteAll(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // Flushed before the test, as a failed write may surface only when the buffer empties, and the
    // destructor would swallow it.
    return static_cast<bool>(out.flush());
}

// `what` must not be empty: an empty string matches everywhere and the loop would not end.
std::string Replace(std::string text, std::string_view what, std::string_view with) {
    // Resumes behind the inserted text, so a `with` that contains `what` is not expanded again.
    for (std::size_t at = text.find(what); at != std::string::npos;
         at = text.find(what, at + with.size())) {
        text.replace(at, what.size(), with);
    }
    return text;
}

std::string Quote(const std::string& argument) {
    return argument.find_first_of(" ,'") == std::string::npos ? argument : "'" + argument + "'";
}

std::string CommandLine(const std::vector<std::string>& arguments) {
    std::string line;
    for (const std::string& a : arguments) {
        line += (line.empty() ? "" : " ") + Quote(a);
    }
    return line;
}

std::string LastLine(const ChildRun& run) {
    // stderr goes last, so its final line wins over stdout's unless it holds nothing but line
    // breaks.
    std::string text = run.out + run.err;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    const std::size_t at = text.find_last_of('\n');
    return at == std::string::npos ? text : text.substr(at + 1);
}

std::vector<std::size_t> CutPoints(std::size_t reports, std::size_t dense, std::size_t end,
                                   std::size_t spread) {
    std::vector<std::size_t> points;
    if (spread != 0) {
        // 100 reports with spread 8 give step 12: 0, 12, up to 96.
        const std::size_t step = std::max<std::size_t>(reports / spread, 1);
        for (std::size_t n = 0; n < reports; n += step) {
            points.push_back(n);
        }
    } else {
        for (std::size_t n = 0; n < reports;) {
            points.push_back(n);
            // With dense 16: 15, 16, 18, 20, 22, 24, 27.
            n = n < dense ? n + 1 : n + std::max<std::size_t>(n / 8, 1);
        }
    }
    for (std::size_t n = reports > end ? reports - end : 0; n < reports; ++n) {
        points.push_back(n);
    }
    // The tail can repeat earlier points, and unique drops only adjacent duplicates.
    std::sort(points.begin(), points.end());
    points.erase(std::unique(points.begin(), points.end()), points.end());
    return points;
}

// Needs `completes` to stay true once it turns true. `high` itself is not tried and comes back
// when no smaller count completes.
std::size_t CountReports(const std::function<bool(std::size_t)>& completes, std::size_t high) {
    std::size_t low = 0;
    while (low < high) {
        const std::size_t mid = low + (high - low) / 2;
        if (completes(mid)) {
            // Keeps mid as a candidate: with high 8 and answer 5, it tries 4, 6, 5.
            high = mid;
        } else {
            low = mid + 1;
        }
    }
    return low;
}

}  // namespace tools::sweep

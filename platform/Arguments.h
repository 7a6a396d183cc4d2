// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <vector>

namespace platform {

// The program's arguments as UTF-8 text, whatever the system passed: on Linux the arguments as
// they stand; on Windows the wide command line converted, so that a file name in any script
// arrives whole, and the console set to show UTF-8.
class Utf8Arguments {
  public:
    Utf8Arguments(int argc, char** argv);

    Utf8Arguments(const Utf8Arguments&) = delete;
    Utf8Arguments& operator=(const Utf8Arguments&) = delete;

    int Count() const { return static_cast<int>(texts_.size()); }
    // argv's form, ending in a null pointer; valid while this object lives.
    char** Values() { return pointers_.data(); }

  private:
    std::vector<std::string> texts_;
    std::vector<char*> pointers_;
};

}  // namespace platform

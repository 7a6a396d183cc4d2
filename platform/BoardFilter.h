// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <vector>

#include "platform/ForwardingBackend.h"

namespace platform {

// Shows the library the interfaces of one board only, chosen by its USB serial number, by the
// path of one of its interfaces, or by both: with several boards of one model attached, the
// device search then finds the one asked for. Everything but the list of interfaces goes to the
// backend beneath unchanged. While it lives it is the process's backend; it puts the one
// beneath back when it ends.
class BoardFilter final : public ForwardingBackend {
  public:
    // `serial` or `path` may be empty (no condition); the backend beneath is the current one.
    BoardFilter(std::string serial, std::string path);
    ~BoardFilter() override;
    BoardFilter(const BoardFilter&) = delete;
    BoardFilter& operator=(const BoardFilter&) = delete;

    bool EnumerateInterfaces(std::vector<std::string>& paths) override;

    // The board asked for, as a message names it: "with serial number A1 at sim:1/0".
    std::string Wanted() const;

    // The filter in use as the process's backend, if one is.
    static const BoardFilter* Current();

  private:
    bool Chosen(const std::string& path, const std::string& pathBoard);
    std::u16string SerialNumberOf(const std::string& path);

    std::u16string serial_;
    std::string path_;
};

}  // namespace platform

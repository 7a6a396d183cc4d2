// SPDX-License-Identifier: MIT
#include "platform/Arguments.h"

namespace platform {

Utf8Arguments::Utf8Arguments(int argc, char** argv) : texts_(argv, argv + argc) {
    for (std::string& text : texts_) {
        // Pointers are taken only after texts_ is complete, because growing it could move the
        // strings.
        pointers_.push_back(text.data());
    }
    pointers_.push_back(nullptr);
}

}  // namespace platform

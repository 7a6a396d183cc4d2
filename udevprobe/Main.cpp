// SPDX-License-Identifier: MIT
// trelvane-udev-probe SYSFS-FOLDER: run by udev (IMPORT{program} in 70-trelvane.rules) for each
// hidraw node and USB device; prints the udev properties that say whether it is a device the
// library talks to, and nothing when it is not. Exit status 0 either way; 1 when the folder is
// neither a hidraw node nor a USB device (it may have left already); 2 on a wrong command line.
#include <cstdio>
#include <string>

#include "udevprobe/UdevProbe.h"

int main(int argc, char** argv) {
    if (argc != 2 || argv[1][0] == '-') {
        std::fputs(
            "usage: trelvane-udev-probe SYSFS-FOLDER\n"
            "Prints udev properties (TRELVANE_DEVICE=1, TRELVANE_FAMILIES, "
            "TRELVANE_USB_DEVICE) when the hidraw node or USB device is one Trelvane "
            "works with.\n",
            stderr);
        return 2;
    }
    const auto finding = trelvane::udevprobe::Probe(argv[1]);
    if (!finding) {
        std::fprintf(stderr, "trelvane-udev-probe: %s is neither a hidraw node nor a USB device\n",
                     argv[1]);
        return 1;
    }
    std::fputs(trelvane::udevprobe::Properties(*finding).c_str(), stdout);
    return 0;
}

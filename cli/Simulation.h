#pragma once

#include <memory>
#include <string>

#include "sim/SimHidSystem.h"

namespace cli {

// Simulated devices in place of real ones, for as long as it lives: the simulated HID system
// becomes the library's HID backend and the devices of the option text are plugged into it.
class Simulation {
  public:
    Simulation() = default;
    ~Simulation();
    Simulation(const Simulation&) = delete;
    Simulation& operator=(const Simulation&) = delete;

    // Plugs the devices of a --simulate text; false with a message when the text is wrong.
    bool Start(const std::string& devices, std::string& error);

  private:
    std::unique_ptr<sim::SimHidSystem> system_;
};

}  // namespace cli

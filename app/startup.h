// The program: start-up in its fixed order, the single-instance hand-off, the main loop of
// an instance without a window (the instance socket, the signals and the periodic duties),
// and the exit routine.
//
// Main thread.
#pragma once

#include <cstdint>

namespace ke::app {

constexpr const char* kWindowTitle = "Kestrune 1.3.1 BETA";
constexpr const char* kBuildTitle = "Kestrune 1.3.1 BETA (build 380)";

// Intervals of the periodic duties (update_gui_every 0..5), in ms.
constexpr uint32_t kTickIntervals[] = {500, 1000, 1500, 2000, 5000, 10000};
constexpr uint32_t kFirstTickMs = 100;
// Every 30th tick after the first saves resume.dat.
constexpr uint32_t kResumeSaveTicks = 30;
// The lifetime statistics are updated and the settings saved when more than this passed.
constexpr uint64_t kStatisticsPeriodMs = 1'799'999;

// The whole program; returns the exit status.
int run_program(int argc, char** argv);

}  // namespace ke::app

#pragma once

#include <sys/types.h>

#include <string>

namespace vediz::soak {

// What a process holds, as /proc shows it.
struct ProcessFigures {
  int descriptors = 0;      // entries of /proc/<pid>/fd
  int threads = 0;          // entries of /proc/<pid>/task
  int zombie_children = 0;  // processes whose parent is this one, in state Z
  int live_children = 0;    // processes whose parent is this one, in any other state
  long resident_kib = 0;    // VmRSS
};

// Throws when the process is gone or /proc cannot be read.
ProcessFigures read_process_figures(pid_t pid);

// Whether two readings hold the same descriptors, threads and children (memory aside).
bool same_holdings(const ProcessFigures& a, const ProcessFigures& b);

}  // namespace vediz::soak

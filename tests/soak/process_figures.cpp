/*
 * Reads a process's descriptors, threads, memory and children from Linux's /proc. The figures are
 * gathered one after another, not in one instant, so a busy process can change between them.
 * Callers wanting a steady picture must read repeatedly and compare.
 */
#include "tests/soak/process_figures.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace vediz::soak {
namespace {

namespace fs = std::filesystem;

// When a process counts its own fd folder, the descriptor opened for the listing is counted too,
// equally in each reading, so differences between readings still hold.
int count_entries(const fs::path& folder) {
  std::error_code error;
  int count = 0;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    ++count;
  }
  if (error) {
    throw std::runtime_error("cannot list " + folder.string() + ": " + error.message());
  }
  return count;
}

long resident_kib_of(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) {
      // The rest looks like "   5120 kB"; stol skips the blanks and stops at the unit.
      return std::stol(line.substr(6));
    }
  }
  throw std::runtime_error("no VmRSS for process " + std::to_string(pid));
}

struct StatLine {
  char state = '?';
  long parent = 0;
};

// The fields after the command name, which may itself hold blanks and parentheses.
bool read_stat(const fs::path& file, StatLine& stat) {
  std::ifstream in(file);
  std::string text;
  if (!std::getline(in, text)) {
    return false;  // the process ended while we looked
  }
  // The last parenthesis ends the name: in "7 (a) b) S 1" the first would cut inside it, the last
  // leaves " S 1", state S and parent 1.
  const auto name_end = text.rfind(')');
  if (name_end == std::string::npos) {
    return false;
  }
  std::istringstream rest(text.substr(name_end + 1));
  return static_cast<bool>(rest >> stat.state >> stat.parent);
}

void count_children(pid_t pid, ProcessFigures& figures) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const auto name = entry.path().filename().string();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name.front()))) {
      continue;
    }
    StatLine stat;
    // A process that ended since the folder was listed is skipped, not an error.
    if (!read_stat(entry.path() / "stat", stat) || stat.parent != pid) {
      continue;
    }
    if (stat.state == 'Z') {
      ++figures.zombie_children;
    } else {
      ++figures.live_children;
    }
  }
}

}  // namespace

ProcessFigures read_process_figures(pid_t pid) {
  const fs::path folder = "/proc/" + std::to_string(pid);
  ProcessFigures figures;
  figures.descriptors = count_entries(folder / "fd");
  figures.threads = count_entries(folder / "task");
  figures.resident_kib = resident_kib_of(pid);
  count_children(pid, figures);
  return figures;
}

bool same_holdings(const ProcessFigures& a, const ProcessFigures& b) {
  return a.descriptors == b.descriptors && a.threads == b.threads &&
         a.zombie_children == b.zombie_children && a.live_children == b.live_children;
}

}  // namespace vediz::soak

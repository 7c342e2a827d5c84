/*
 * Gives tests a fresh folder that is deleted with its owner, helpers that read and write whole
 * files as bytes, and the build's output folder, which is fixed at compile time.
 */
#include "tests/support/temp_folder.h"

#include <cstdint>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace vediz::testing {

TempFolder::TempFolder() {
  // A random name that nobody else holds: creating the folder fails when the name is taken, so
  // the one that succeeds is ours alone.
  std::random_device seed;
  std::mt19937_64 random(static_cast<std::uint64_t>(seed()) << 32 | seed());
  const auto base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::ostringstream name;
    name << "vediz-test-" << std::hex << random();
    std::error_code error;
    // False covers a taken name as well as an error; both lead to another random name, up to 100
    // times.
    if (std::filesystem::create_directory(base / name.str(), error)) {
      path_ = base / name.str();
      return;
    }
  }
  throw std::runtime_error("no fresh temporary folder could be made under " + base.string());
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void write_file(const std::filesystem::path& path, const std::string& content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

std::filesystem::path bin_folder() {
  return VEDIZ_BIN_DIR;
}

}  // namespace vediz::testing

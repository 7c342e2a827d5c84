#pragma once

namespace vediz::testing {

// The bus sources give up on an answer that comes later than their time limit, and the next read
// asks again. Under a sanitizer on a busy machine even a ready stand-in can miss that limit, so a
// case that means "this service answers" reads a few times until the answer is the one it means.
template <typename Reader, typename Wanted>
auto read_until(Reader& reader, Wanted wanted, int attempts = 10) {
  auto answer = reader.read();
  for (int attempt = 1; attempt < attempts && !wanted(answer); ++attempt) {
    answer = reader.read();
  }
  return answer;
}

}  // namespace vediz::testing

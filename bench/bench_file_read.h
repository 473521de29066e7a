// The baseline of the file readers' benchmarks: the same bytes read whole from the file.
#pragma once

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace bench {

// `bytes` bytes from `offset` of the file at `path`, read with one pread per iteration into a buffer of
// its own.
inline void ReadFileEachIteration(benchmark::State& state, const std::string& path, size_t bytes, off_t offset) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return state.SkipWithError("the file did not open");
  std::vector<char> buffer(bytes);
  for (auto _ : state) {
    if (::pread(fd, buffer.data(), bytes, offset) != static_cast<ssize_t>(bytes)) {
      state.SkipWithError("the read failed");
      break;
    }
    benchmark::DoNotOptimize(buffer.data());
  }
  ::close(fd);
}

}  // namespace bench

// Runs one piece of work per tile on a small pool of threads. Results land by
// tile index, so what a caller builds from them does not depend on how many
// threads ran or in which order they finished.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "kivo/result.hpp"

namespace kivo_io {

/// Called after each finished tile with the number done so far and the total;
/// calls are serialised, never concurrent.
using Progress = std::function<void(std::size_t done, std::size_t total)>;

/// How a card-wide operation runs.
struct RunOptions {
  /// Threads to use; 0 means one per core of the machine.
  unsigned jobs = 0;
  /// Optional progress report.
  Progress progress;
};

/// Returns the number of threads `jobs` asks for: itself, or the machine's
/// cores when 0 (at least 1).
[[nodiscard]] inline unsigned effective_jobs(unsigned jobs) noexcept {
  if (jobs != 0) return jobs;
  return std::max(1U, std::thread::hardware_concurrency());
}

/// Returns `work(i)` for every i in [0, count), computed on up to
/// `options.jobs` threads; entry i holds the result for i. An exception that
/// escapes `work` becomes that entry's error instead of ending the process.
template <class T, class Work>
[[nodiscard]] std::vector<kivo::Result<T>> run_per_tile(std::size_t count, const RunOptions& options, Work&& work) {
  std::vector<kivo::Result<T>> results;
  results.reserve(count);
  for (std::size_t i = 0; i < count; ++i) results.emplace_back(kivo::fail("not run"));

  std::atomic<std::size_t> next{0};
  std::mutex progress_mutex;
  std::size_t done = 0;
  auto worker = [&] {
    for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) {
      try {
        results[i] = work(i);
      } catch (const std::bad_alloc&) {
        results[i] = kivo::fail("out of memory");
      } catch (const std::exception& error) {
        results[i] = kivo::fail("unexpected failure: {}", error.what());
      }
      if (options.progress) {
        const std::lock_guard lock(progress_mutex);
        options.progress(++done, count);
      }
    }
  };

  const unsigned threads = static_cast<unsigned>(std::min<std::size_t>(effective_jobs(options.jobs), count));
  std::vector<std::jthread> pool;
  pool.reserve(threads > 0 ? threads - 1 : 0);
  for (unsigned t = 1; t < threads; ++t) {
    // A thread the system refuses only means fewer helpers: the calling
    // thread works through whatever is left.
    try {
      pool.emplace_back(worker);
    } catch (const std::exception&) {
      break;
    }
  }
  worker();
  return results;
}

}  // namespace kivo_io

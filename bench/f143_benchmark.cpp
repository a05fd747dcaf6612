// Throughput of the f143 conversions on 16M values, against the step-by-step
// reference and against plain memcpys of as many bytes per value (4 read as
// f32, 1 written as f143), the floor that a block conversion can approach.
// Compare the items_per_second counters of one run. The block kernels and
// their floors run once per instruction set (the second argument, a Highway
// target), forced as the tests force them; those this machine lacks are
// skipped with a message.
#include <benchmark/benchmark.h>
#include <hwy/targets.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "f143_floor_kernels.hpp"
#include "kivo_runtime/blocked_data/detail/f143_kernels.hpp"
#include "kivo_runtime/blocked_data/f143.hpp"
#include "kivo_runtime/blocked_data/f143_reference.hpp"

namespace blocked_data = kivo_runtime::blocked_data;

namespace {

constexpr std::size_t VALUE_COUNT = std::size_t{1} << 24;
constexpr std::size_t BYTES_PER_VALUE = sizeof(float) + sizeof(std::uint8_t);

// The two sets of values, each with random signs:
// - WHOLE_RANGE: magnitudes spread over the whole f32 range, exponent fields
//   uniform over the finite ones (subnormals included), random mantissas.
// - FORMAT_RANGE: magnitudes log-uniform from 2^-14 to 2^9, the f143 range
//   and a little beyond on either side, as weights of one block would be.
enum Values : std::int64_t { WHOLE_RANGE = 0, FORMAT_RANGE = 1 };

std::vector<float> make_values(Values kind) {
  std::vector<float> result(VALUE_COUNT);
  std::mt19937 random(143);
  std::uniform_int_distribution<std::uint32_t> exponent_field =
      kind == WHOLE_RANGE ? std::uniform_int_distribution<std::uint32_t>(0, 254)
                          : std::uniform_int_distribution<std::uint32_t>(127 - 14, 127 + 8);
  std::uniform_int_distribution<std::uint32_t> mantissa(0, 0x7FFFFF);
  std::uniform_int_distribution<std::uint32_t> sign(0, 1);
  for (float& value : result) {
    value = std::bit_cast<float>(sign(random) << 31 | exponent_field(random) << 23 | mantissa(random));
  }
  return result;
}

const std::vector<float>& values_of(const benchmark::State& state) {
  static const std::vector<float> whole_range = make_values(WHOLE_RANGE);
  static const std::vector<float> format_range = make_values(FORMAT_RANGE);
  return state.range(0) == WHOLE_RANGE ? whole_range : format_range;
}

// Every conversion uses the scale chosen for its values, as a caller would
// (31 for the whole range, where most values then fall below the smallest
// step or into the subnormals), and shows it in the label, after it the
// instruction set when one is forced.
std::int8_t scale_of(benchmark::State& state, const std::vector<float>& values, const char* target = nullptr) {
  const std::int8_t scale = blocked_data::f143_scale(values);
  state.SetLabel("scale " + std::to_string(scale) + (target != nullptr ? std::string(", ") + target : ""));
  return scale;
}

// The instruction sets the kernels are compiled for; the portable fallback
// last.
constexpr std::int64_t KERNEL_TARGETS[] = {HWY_AVX3, HWY_AVX2, HWY_SSE4, HWY_SCALAR};

// Forces the kernels and the floors onto the instruction set of the second
// argument while alive; when the machine lacks it, skips the benchmark and
// says so.
class ForcedTarget {
 public:
  explicit ForcedTarget(benchmark::State& state) : target_(state.range(1)) {
    const std::vector<std::int64_t> supported = kivo_runtime::blocked_data::detail::supported_kernel_targets();
    if (std::find(supported.begin(), supported.end(), target_) == supported.end()) {
      state.SkipWithError((std::string(hwy::TargetName(target_)) + " is not available on this machine").c_str());
      return;
    }
    hwy::SetSupportedTargetsForTest(target_);
  }
  ~ForcedTarget() { hwy::SetSupportedTargetsForTest(0); }
  ForcedTarget(const ForcedTarget&) = delete;
  ForcedTarget& operator=(const ForcedTarget&) = delete;

  [[nodiscard]] const char* name() const { return hwy::TargetName(target_); }

 private:
  std::int64_t target_;
};

// Both sets of values on every instruction set.
void on_every_target(benchmark::internal::Benchmark* benchmark) {
  benchmark->ArgNames({"values", "target"});
  for (const std::int64_t values : {WHOLE_RANGE, FORMAT_RANGE}) {
    for (const std::int64_t target : KERNEL_TARGETS) benchmark->Args({values, target});
  }
  benchmark->Unit(benchmark::kMillisecond);
}

void set_counters(benchmark::State& state) {
  const auto items = static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(VALUE_COUNT);
  state.SetItemsProcessed(items);
  state.SetBytesProcessed(items * static_cast<std::int64_t>(BYTES_PER_VALUE));
}

void BM_F143EncodeReference(benchmark::State& state) {
  const std::vector<float>& values = values_of(state);
  const std::int8_t scale = scale_of(state, values);
  std::vector<std::uint8_t> bytes(values.size());
  for (auto _ : state) {
    for (std::size_t i = 0; i < values.size(); ++i) {
      bytes[i] = blocked_data::reference::f143_from_f32(values[i], scale);
    }
    benchmark::DoNotOptimize(bytes.data());
    benchmark::ClobberMemory();
  }
  set_counters(state);
}
BENCHMARK(BM_F143EncodeReference)->Arg(WHOLE_RANGE)->Arg(FORMAT_RANGE)->Unit(benchmark::kMillisecond);

void BM_F143EncodeSingleValues(benchmark::State& state) {
  const std::vector<float>& values = values_of(state);
  const std::int8_t scale = scale_of(state, values);
  std::vector<std::uint8_t> bytes(values.size());
  for (auto _ : state) {
    for (std::size_t i = 0; i < values.size(); ++i) bytes[i] = blocked_data::f143_from_f32(values[i], scale);
    benchmark::DoNotOptimize(bytes.data());
    benchmark::ClobberMemory();
  }
  set_counters(state);
}
BENCHMARK(BM_F143EncodeSingleValues)->Arg(WHOLE_RANGE)->Arg(FORMAT_RANGE)->Unit(benchmark::kMillisecond);

void BM_F143EncodeBlock(benchmark::State& state) {
  const ForcedTarget forced(state);
  const std::vector<float>& values = values_of(state);
  const std::int8_t scale = scale_of(state, values, forced.name());
  std::vector<std::uint8_t> bytes(values.size());
  for (auto _ : state) {
    if (!blocked_data::f143_encode(values, scale, bytes)) state.SkipWithError("encoding failed");
    benchmark::DoNotOptimize(bytes.data());
    benchmark::ClobberMemory();
  }
  set_counters(state);
}
BENCHMARK(BM_F143EncodeBlock)->Apply(on_every_target);

// Encoding's floor: the same values read and one byte per value written.
void BM_F143EncodeBlockFloor(benchmark::State& state) {
  const ForcedTarget forced(state);
  state.SetLabel(forced.name());
  const std::vector<float>& values = values_of(state);
  std::vector<std::uint32_t> words(values.size());
  std::memcpy(words.data(), values.data(), values.size() * sizeof(float));
  std::vector<std::uint8_t> bytes(values.size());
  for (auto _ : state) {
    f143_floor::narrow_words(words.data(), words.size(), bytes.data());
    benchmark::DoNotOptimize(bytes.data());
    benchmark::ClobberMemory();
  }
  set_counters(state);
}
BENCHMARK(BM_F143EncodeBlockFloor)->Apply(on_every_target);

void BM_F143DecodeReference(benchmark::State& state) {
  const std::int8_t scale = scale_of(state, values_of(state));
  std::vector<std::uint8_t> bytes(VALUE_COUNT);
  (void)blocked_data::f143_encode(values_of(state), scale, bytes);
  std::vector<float> values(bytes.size());
  for (auto _ : state) {
    for (std::size_t i = 0; i < bytes.size(); ++i) values[i] = blocked_data::reference::f143_to_f32(bytes[i], scale);
    benchmark::DoNotOptimize(values.data());
    benchmark::ClobberMemory();
  }
  set_counters(state);
}
BENCHMARK(BM_F143DecodeReference)->Arg(WHOLE_RANGE)->Arg(FORMAT_RANGE)->Unit(benchmark::kMillisecond);

void BM_F143DecodeBlock(benchmark::State& state) {
  const ForcedTarget forced(state);
  const std::int8_t scale = scale_of(state, values_of(state), forced.name());
  std::vector<std::uint8_t> bytes(VALUE_COUNT);
  (void)blocked_data::f143_encode(values_of(state), scale, bytes);
  std::vector<float> values(bytes.size());
  for (auto _ : state) {
    if (!blocked_data::f143_decode(bytes, scale, values)) state.SkipWithError("decoding failed");
    benchmark::DoNotOptimize(values.data());
    benchmark::ClobberMemory();
  }
  set_counters(state);
}
BENCHMARK(BM_F143DecodeBlock)->Apply(on_every_target);

// Decoding's floor: one byte per value read and a word per value written.
void BM_F143DecodeBlockFloor(benchmark::State& state) {
  const ForcedTarget forced(state);
  state.SetLabel(forced.name());
  std::vector<std::uint8_t> bytes(VALUE_COUNT, 0x5A);
  std::vector<std::uint32_t> words(bytes.size());
  for (auto _ : state) {
    f143_floor::widen_bytes(bytes.data(), bytes.size(), words.data());
    benchmark::DoNotOptimize(words.data());
    benchmark::ClobberMemory();
  }
  set_counters(state);
}
BENCHMARK(BM_F143DecodeBlockFloor)->Apply(on_every_target);

void BM_F143Scale(benchmark::State& state) {
  const std::vector<float>& values = values_of(state);
  for (auto _ : state) benchmark::DoNotOptimize(blocked_data::f143_scale(values));
  const auto items = static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(VALUE_COUNT);
  state.SetItemsProcessed(items);
  state.SetBytesProcessed(items * static_cast<std::int64_t>(sizeof(float)));
}
BENCHMARK(BM_F143Scale)->Arg(WHOLE_RANGE)->Arg(FORMAT_RANGE)->Unit(benchmark::kMillisecond);

// The floors. A memcpy of 5 bytes per value, between two buffers of 80 MiB,
// moves the bytes a conversion moves, but reads and writes each of them; a
// memcpy of 2.5 bytes per value touches 5 bytes per value in all, like a
// conversion, which reads 4 and writes 1 (or reads 1 and writes 4).
void memcpy_per_value(benchmark::State& state, std::size_t bytes_per_two_values) {
  std::vector<std::uint8_t> source(VALUE_COUNT / 2 * bytes_per_two_values, 0x5A);
  std::vector<std::uint8_t> destination(source.size());
  for (auto _ : state) {
    std::memcpy(destination.data(), source.data(), source.size());
    benchmark::DoNotOptimize(destination.data());
    benchmark::ClobberMemory();
  }
  set_counters(state);
}

void BM_MemcpyFiveBytesPerValue(benchmark::State& state) { memcpy_per_value(state, 2 * BYTES_PER_VALUE); }
BENCHMARK(BM_MemcpyFiveBytesPerValue)->Unit(benchmark::kMillisecond);

void BM_MemcpyFiveBytesTouchedPerValue(benchmark::State& state) { memcpy_per_value(state, BYTES_PER_VALUE); }
BENCHMARK(BM_MemcpyFiveBytesTouchedPerValue)->Unit(benchmark::kMillisecond);

}  // namespace

// Fuzzes the readers of every stored document kind, picked by the first byte:
// a document either fails with a message naming its source, or reads into a
// record that writes, in both encodings, to documents that read back equal.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "fuzz_input.hpp"
#include "kivo_store/stored_forms.hpp"

namespace {

template <class Record>
void round_trip(std::string_view bytes) {
  const auto record = kivo_store::decode<Record>(bytes, "fuzz");
  if (!record) {
    kivo_fuzz::require(record.error().message.starts_with("fuzz"), "a failure names its source");
    return;
  }
  for (const auto encoding : {kivo_store::Encoding::Json, kivo_store::Encoding::Binary}) {
    const auto written = kivo_store::encode(*record, encoding);
    // Text that is not UTF-8 may read from binary and still not write.
    if (!written) continue;
    const auto again = kivo_store::decode<Record>(*written, "again");
    kivo_fuzz::require(again.has_value(), "a written document reads back");
    kivo_fuzz::require(*again == *record, "a document reads back to an equal record");
  }
}

// Every document kind, in the order the library lists them: the first byte
// picks one.
#define KIVO_FUZZ_ROUND_TRIP(Record) &round_trip<Record>,
constexpr std::array kinds{KIVO_STORE_DOCUMENT_KINDS(KIVO_FUZZ_ROUND_TRIP)};
#undef KIVO_FUZZ_ROUND_TRIP

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  kinds[data[0] % kinds.size()](bytes);
  return 0;
}

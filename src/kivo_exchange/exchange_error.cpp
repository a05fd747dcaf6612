/*
 * Turns an ExchangeError into text in two forms, one for people and one for diagnostics. Both
 * visit the variant in `kind` and pick a branch at compile time from the type it holds, so neither
 * changes the error nor keeps state. The two chains of branches are separate, and a new
 * alternative needs a branch in both.
 */
#include "kivo_exchange/exchange_error.hpp"

#include <type_traits>

namespace kivo_exchange {

std::string ExchangeError::display() const {
  return std::visit(
      [](const auto& variant) -> std::string {
        using V = std::decay_t<decltype(variant)>;
        // V is decayed because `variant` is a const reference, which would never compare equal to
        // the plain alternative type.
        if constexpr (std::is_same_v<V, Tile>) {
          return fmt::format("logical tile {} is out of range", variant.logical);
        } else if constexpr (std::is_same_v<V, DuplicateTile>) {
          return "exchange endpoints must be distinct";
        } else if constexpr (std::is_same_v<V, Count>) {
          return fmt::format("exchange count {} is outside 1..={}", variant.count,
                             MAX_EXCHANGE_COUNT);
        } else if constexpr (std::is_same_v<V, ReceiverSet>) {
          return "invalid multicast receiver set";
        } else if constexpr (std::is_same_v<V, Schedule>) {
          return fmt::format("exchange schedule is not encodable: {}", variant.reason);
        } else if constexpr (std::is_same_v<V, Address>) {
          return fmt::format("tile address 0x{:x} is not encodable", variant.address);
        } else {
          // Stops the build when an alternative is added without a branch, instead of letting it
          // pass as HostPacket.
          static_assert(std::is_same_v<V, HostPacket>);
          return "host exchange address or length is not encodable";
        }
      },
      kind);
}

std::string ExchangeError::debug() const {
  return std::visit(
      [](const auto& variant) -> std::string {
        using V = std::decay_t<decltype(variant)>;
        if constexpr (std::is_same_v<V, Tile>) {
          return fmt::format("Tile({})", variant.logical);
        } else if constexpr (std::is_same_v<V, DuplicateTile>) {
          return "DuplicateTile";
        } else if constexpr (std::is_same_v<V, Count>) {
          return fmt::format("Count({})", variant.count);
        } else if constexpr (std::is_same_v<V, ReceiverSet>) {
          return "ReceiverSet";
        } else if constexpr (std::is_same_v<V, Schedule>) {
          // The reason is put between the quotes as it is, with no escaping.
          return fmt::format("Schedule(\"{}\")", variant.reason);
        } else if constexpr (std::is_same_v<V, Address>) {
          // Decimal here but hexadecimal in display(): 0xE8000 gives Address(950272).
          return fmt::format("Address({})", variant.address);
        } else {
          static_assert(std::is_same_v<V, HostPacket>);
          return "HostPacket";
        }
      },
      kind);
}

}  // namespace kivo_exchange

// The error type of the exchange library. Layers above turn it into their own
// error by taking its display text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include <fmt/format.h>

namespace kivo_exchange {

/// The largest exchange count an exchange encoding accepts.
inline constexpr std::uint32_t MAX_EXCHANGE_COUNT = 4148;

/// Why an exchange could not be encoded.
struct ExchangeError {
  /// A logical tile outside the topology.
  struct Tile {
    std::uint16_t logical = 0;
    friend bool operator==(const Tile&, const Tile&) = default;
  };
  struct DuplicateTile {
    friend bool operator==(const DuplicateTile&, const DuplicateTile&) = default;
  };
  /// An exchange count outside 1..=MAX_EXCHANGE_COUNT.
  struct Count {
    std::uint32_t count = 0;
    friend bool operator==(const Count&, const Count&) = default;
  };
  struct ReceiverSet {
    friend bool operator==(const ReceiverSet&, const ReceiverSet&) = default;
  };
  /// A schedule the encoding cannot express; the text is fixed where it is raised.
  struct Schedule {
    std::string_view reason;
    friend bool operator==(const Schedule&, const Schedule&) = default;
  };
  /// A tile address the encoding cannot express.
  struct Address {
    std::uint32_t address = 0;
    friend bool operator==(const Address&, const Address&) = default;
  };
  struct HostPacket {
    friend bool operator==(const HostPacket&, const HostPacket&) = default;
  };

  // Initialised here, not left to the variant: the nested alternatives are
  // incomplete where the member is declared, which would delete the default
  // constructor.
  std::variant<Tile, DuplicateTile, Count, ReceiverSet, Schedule, Address, HostPacket> kind = Tile{};

  /// Returns the text shown to people, e.g. "logical tile 1472 is out of range".
  [[nodiscard]] std::string display() const;

  /// Returns the diagnostic form: the variant name, with the payload in
  /// parentheses when there is one, e.g. "Tile(1472)" or "DuplicateTile".
  [[nodiscard]] std::string debug() const;

  friend bool operator==(const ExchangeError&, const ExchangeError&) = default;
};

}  // namespace kivo_exchange

/// Formats an ExchangeError as its display text.
template <>
struct fmt::formatter<kivo_exchange::ExchangeError> : fmt::formatter<std::string_view> {
  auto format(const kivo_exchange::ExchangeError& error, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(error.display(), ctx);
  }
};

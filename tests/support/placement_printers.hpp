// Lets doctest print address ranges and relocation maps in hex when a
// placement assertion fails, in the placement tests and the self-check alike.
// doctest looks its printers up in its own namespace, so they live there.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <doctest/doctest.h>
#include <fmt/format.h>

#include "kivo_runtime/memory_map.hpp"

namespace doctest {

template <>
struct StringMaker<kivo_runtime::AddressRange> {
  static String convert(const kivo_runtime::AddressRange& range) {
    return fmt::format("[{:#x}, {:#x})", range.start, range.end).c_str();
  }
};

template <>
struct StringMaker<std::vector<kivo_runtime::AddressRange>> {
  static String convert(const std::vector<kivo_runtime::AddressRange>& ranges) {
    std::string text = "{";
    for (const auto& range : ranges) {
      if (text.size() > 1) text += ", ";
      text += fmt::format("[{:#x}, {:#x})", range.start, range.end);
    }
    return (text + "}").c_str();
  }
};

template <>
struct StringMaker<std::map<std::uint32_t, std::uint32_t>> {
  static String convert(const std::map<std::uint32_t, std::uint32_t>& relocations) {
    std::string text = "{";
    for (const auto& entry : relocations) {
      if (text.size() > 1) text += ", ";
      text += fmt::format("{:#x} -> {:#x}", entry.first, entry.second);
    }
    return (text + "}").c_str();
  }
};

}  // namespace doctest

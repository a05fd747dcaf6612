// The table of a document's shared rows: exchange steps that use the same
// row of tiles name it by its index in this table, which every writer and
// collector fills in order of first use.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "kivo_compiler/lowered_program.hpp"

namespace kivo_store::mapping {

/// The index of every distinct shared row of a document, by identity.
struct RowTable {
  std::vector<const std::vector<std::uint32_t>*> rows;
  std::unordered_map<const std::vector<std::uint32_t>*, std::uint64_t> index;

  void add(const kivo_compiler::ExchangeRow& row) {
    if (!row) return;
    if (index.emplace(row.get(), rows.size()).second) rows.push_back(row.get());
  }
};

}  // namespace kivo_store::mapping

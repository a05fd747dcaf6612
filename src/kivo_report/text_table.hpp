// Tables for the terminal: columns cut and padded by what a terminal shows
// (characters and their display width, never bytes, so a name is never cut
// inside a character and the columns stay in line), and every text shown
// safely: control characters (ESC, CR, the C1 controls) and bytes that are
// not UTF-8 appear escaped, as messages show them, so a name in a report
// cannot move the cursor or change the terminal's state.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kivo_report {

/// Returns `text` as a terminal may show it: control characters as \u00XX
/// and bytes that are not UTF-8 as \xNN; everything else as it is.
[[nodiscard]] std::string terminal_text(std::string_view text);

/// Returns the columns a terminal gives `text`, which must be shown text
/// (see terminal_text): wide characters take two, combining marks none.
[[nodiscard]] std::size_t display_width(std::string_view text);

/// Returns shown text `text` cut to at most `width` columns, with "..." at
/// the end when cut (never inside a character).
[[nodiscard]] std::string cut_to_width(std::string_view text, std::size_t width);

/// A table of text in columns.
class TextTable {
 public:
  enum class Align { Left, Right };
  struct Column {
    std::string heading;
    Align align = Align::Left;
    /// The most columns a cell may take (0: no limit); longer cells are cut.
    std::size_t limit = 0;
  };

  explicit TextTable(std::vector<Column> columns) : columns_(std::move(columns)) {}

  /// Adds a row, one cell per column; each cell is shown safely (see
  /// terminal_text).
  void add(std::vector<std::string> cells);

  /// Returns the table: the headings, then the rows, each column as wide as
  /// its widest cell, two spaces apart, each line ending in a newline and
  /// without trailing spaces; `indent` before every line.
  [[nodiscard]] std::string render(std::string_view indent = "") const;

  [[nodiscard]] std::size_t rows() const noexcept { return rows_.size(); }

 private:
  std::vector<Column> columns_;
  std::vector<std::vector<std::string>> rows_;
};

}  // namespace kivo_report

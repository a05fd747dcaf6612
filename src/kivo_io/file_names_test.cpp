#include "kivo_io/file_names.hpp"

#include <doctest/doctest.h>

TEST_CASE("an extension is matched in either case, and only as the file name's last one") {
  struct Case {
    const char* path;
    const char* extension;
    bool matches;
  };
  const Case cases[] = {
      {"figures.json", ".json", true},
      {"figures.JSON", ".json", true},
      {"out/Page.Html", ".html", true},
      {"program.CBOR", ".cbor", true},
      {"figures.json", ".JSON", true},
      // Only the last extension counts, and all of it.
      {"figures.json.old", ".json", false},
      {"figures.jsonl", ".json", false},
      {"figures.jso", ".json", false},
      {"report.cbor.json", ".json", true},
      // A folder's extension is not the file's; a name that is only a dot
      // and letters has none.
      {"out.json/figures", ".json", false},
      {".json", ".json", false},
      {"figures", ".json", false},
      // Letters beyond ASCII are compared as they are.
      {"figures.j\xc3\x96", ".j\xc3\xb6", false},
  };
  for (const Case& c : cases) {
    CAPTURE(c.path);
    CAPTURE(c.extension);
    CHECK(kivo_io::has_extension(c.path, c.extension) == c.matches);
  }
}

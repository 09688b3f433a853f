// Splitting request URLs and decoding their queries.
#include "web/query_map.h"

#include <gtest/gtest.h>

namespace lumo {
namespace {

// Only the first "?" splits the URL. Neither part is percent-decoded, and an empty URL yields two
// empty parts.
TEST(SplitUrl, PathIsEverythingBeforeTheFirstQuestionMark) {
  struct Case {
    std::string url, path, query;
  };
  const Case cases[] = {
      {"/api/v1/files", "/api/v1/files", ""},
      {"/api/v1/files?path=a", "/api/v1/files", "path=a"},
      {"/a?b?c=d", "/a", "b?c=d"},
      {"/a?", "/a", ""},
      {"/%61pi/v1/status", "/%61pi/v1/status", ""},  // never decoded
      {"", "", ""},
  };
  for (const auto& c : cases) {
    auto got = split_url(c.url);
    EXPECT_EQ(got.path, c.path) << c.url;
    EXPECT_EQ(got.query, c.query) << c.url;
  }
}

// The query is split at "&" and then at the first "=", and only afterwards decoded. That is why an
// encoded "=" or "&" stays inside a key or value. "+" becomes a space, and a malformed escape
// stays literal while its neighbours are still decoded, as "%+1" gives "% 1". Invalid UTF-8
// becomes U+FFFD.
TEST(ParseQuery, SplittingAndDecoding) {
  struct Case {
    std::string query;
    QueryMap expected;
  };
  const Case cases[] = {
      {"", {}},
      {"path=Roms%2FGBA&path=Music", {{"path", "Music"}}},  // the later value wins
      {"download", {{"download", ""}}},
      {"a=1&&b=2&", {{"a", "1"}, {"b", "2"}}},  // empty pieces leave no empty key
      {"=value", {{"", "value"}}},
      {"k=", {{"k", ""}}},
      {"k=a=b", {{"k", "a=b"}}},  // split at the first "="
      {"x=a+b", {{"x", "a b"}}},
      {"x=%20", {{"x", " "}}},
      {"x=%41%4a%4A", {{"x", "AJJ"}}},
      {"x=%G1", {{"x", "%G1"}}},
      {"x=%+1", {{"x", "% 1"}}},
      {"x=%4", {{"x", "%4"}}},
      {"x=%", {{"x", "%"}}},
      {"x=%C3%A9", {{"x", "\xC3\xA9"}}},
      {"x=%FF", {{"x", "\xEF\xBF\xBD"}}},  // not UTF-8: U+FFFD
      {"p%61th=R%6fms", {{"path", "Roms"}}},
      {"a%3Db=c", {{"a=b", "c"}}},
      {"x=1%262", {{"x", "1&2"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_query(c.query), c.expected) << c.query;
}

// Picks the same value parse_query would, but returns its decoded raw bytes, NUL included, without
// UTF-8 repair. It gives nullopt when the key is missing.
TEST(QueryValueBytes, RawBytesOfTheKeyParseQueryWouldPick) {
  struct Case {
    std::string query, key;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"path=bad%FF.txt", "path", "bad\xFF.txt"},  // not repaired to U+FFFD
      {"path=a&path=b%FE", "path", "b\xFE"},       // the later value wins
      {"p%61th=x%00y", "path", std::string("x\0y", 3)},
      {"path", "path", ""},
      {"other=1", "path", std::nullopt},
      {"", "path", std::nullopt},
      {"path=a+b%2Fc", "path", "a b/c"},
  };
  for (const auto& c : cases) EXPECT_EQ(query_value_bytes(c.query, c.key), c.expected) << c.query;
}

}  // namespace
}  // namespace lumo

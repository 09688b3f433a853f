// The catalog settings go into URLs and shell lines: only plain host names and dotted IPv4
// addresses pass, whatever the environment holds.
#include "catalog_settings.h"

#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

namespace lumo {
namespace {

// Per the cases, each label is 1 to 63 letters, digits or inner hyphens: 63 'a's pass and 64 fail.
// Empty labels, underscores, shell characters, a port, a slash, non-ASCII bytes and an embedded
// NUL all fail.
TEST(CatalogSettings, HostNameRule) {
  const struct {
    std::string text;
    bool ok;
  } cases[] = {
      {"catalog.lumo.test", true},
      {"localhost", true},
      {"a-b.c9.example", true},
      {"127.0.0.1", true},
      {std::string(63, 'a') + ".x", true},
      {std::string(64, 'a') + ".x", false},
      {"", false},
      {".leading.dot", false},
      {"trailing.dot.", false},
      {"two..dots", false},
      {"-hyphen.start", false},
      {"hyphen-.end", false},
      {"host:443", false},
      {"under_score.test", false},
      {"space host", false},
      {"x;reboot", false},
      {"$(id).test", false},
      {"a'b.test", false},
      {"host/path", false},
      {"h\xC3\xA9.test", false},
      {std::string("nul\0x", 5), false},
  };
  // The text is streamed on failure so the failing case is named.
  for (const auto& c : cases) EXPECT_EQ(is_host_name(c.text), c.ok) << c.text;
  std::string long_name;
  // 64 times "abc." plus "x" is 257 characters with every label short, so only the total length
  // can make it fail.
  for (int i = 0; i < 64; ++i) long_name += "abc.";
  EXPECT_FALSE(is_host_name(long_name + "x"));  // over 253 characters
}

// Per the cases, the address is four decimal parts from 0 to 255 with no leading zero, spaces, hex
// or trailing text.
TEST(CatalogSettings, DottedAddressRule) {
  const struct {
    std::string text;
    bool ok;
  } cases[] = {
      {"127.0.0.1", true},   {"0.0.0.0", true},     {"255.255.255.255", true},
      {"10.20.30.40", true}, {"256.1.1.1", false},  {"1.2.3", false},
      {"1.2.3.4.5", false},  {"01.2.3.4", false},   {"1.2.3.4 ", false},
      {" 1.2.3.4", false},   {"1..2.3", false},     {"1.2.3.", false},
      {"a.b.c.d", false},    {"1.2.3.4;id", false}, {"", false},
      {"1234.1.1.1", false}, {"0x7f.0.0.1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_dotted_ipv4(c.text), c.ok) << c.text;
}

TEST(CatalogSettings, EnvironmentMovesThemAndBadValuesAreRefused) {
  {
    test::ScopedEnv host("LUMO_CATALOG_HOST", "catalog.lumo.test");
    test::ScopedEnv pin("LUMO_CATALOG_PINNED_ADDRESS", "127.9.8.7");
    ASSERT_TRUE(catalog_host().ok());
    EXPECT_EQ(*catalog_host(), "catalog.lumo.test");
    ASSERT_TRUE(catalog_pinned_address().ok());
    EXPECT_EQ(*catalog_pinned_address(), "127.9.8.7");
  }
  {
    // Values that would run a command or add text after an address are refused rather than
    // trimmed.
    test::ScopedEnv host("LUMO_CATALOG_HOST", "evil.test; rm -rf /");
    test::ScopedEnv pin("LUMO_CATALOG_PINNED_ADDRESS", "1.2.3.4 evil");
    EXPECT_FALSE(catalog_host().ok());
    EXPECT_FALSE(catalog_pinned_address().ok());
  }
  {
    // Unset or empty: the compiled-in values, which pass their own checks.
    test::ScopedEnv host("LUMO_CATALOG_HOST", std::nullopt);
    // An empty pinned address falls back in the same way as the unset host.
    test::ScopedEnv pin("LUMO_CATALOG_PINNED_ADDRESS", "");
    ASSERT_TRUE(catalog_host().ok());
    ASSERT_TRUE(catalog_pinned_address().ok());
    EXPECT_NE(*catalog_host(), "127.0.0.1");
  }
}

}  // namespace
}  // namespace lumo

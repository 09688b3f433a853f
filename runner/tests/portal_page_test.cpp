// The portal page as the runner serves it: the embedded document with the catalog host put in.
#include "portal/portal_page.h"

#include <gtest/gtest.h>

#include <string>

namespace lumo {
namespace {

const std::string kMarker = "@LUMO_CATALOG_HOST@";
const std::string kMetaStart = R"(<meta name="lumo-catalog-host" content=")";

// Returns the text between the meta tag's content=" and the next quote, or "<no meta>" when the
// tag is absent.
std::string meta_content(const std::string& page) {
  auto at = page.find(kMetaStart);
  if (at == std::string::npos) return "<no meta>";
  at += kMetaStart.size();
  return page.substr(at, page.find('"', at) - at);
}

TEST(PortalPage, TemplateIsOneSelfContainedVietnameseDocumentWithOneHostMarker) {
  std::string page(portal_page_template());
  EXPECT_TRUE(page.starts_with("<!DOCTYPE html>\n<html lang=\"vi\">"));
  EXPECT_TRUE(page.ends_with("</html>\n"));
  ASSERT_NE(page.find(kMarker), std::string::npos);
  // The first and last finds agree, so the marker occurs exactly once.
  EXPECT_EQ(page.find(kMarker), page.rfind(kMarker));
  // Nothing is loaded from elsewhere: no outside scripts, style sheets, fonts or pictures.
  for (const char* outside : {"<script src", "<link", "@import", "@font-face", "url(", "src=\"http",
                              "href=\"http", "src=\"//", "href=\"//"}) {
    EXPECT_EQ(page.find(outside), std::string::npos) << outside;
  }
  // The page must not touch any browser storage API.
  for (const char* storage : {"localStorage", "sessionStorage", "document.cookie", "indexedDB"}) {
    EXPECT_EQ(page.find(storage), std::string::npos) << storage;
  }
}

// Anything other than letters, digits, dots and inner hyphens, such as a port, quotes, spaces, a
// slash, "@" or a leading hyphen, puts an empty host in instead.
TEST(PortalPage, CatalogHostIsPutInOnlyWhenItIsAPlainHostName) {
  struct Case {
    std::string host, shown;
  };
  const Case cases[] = {
      {"catalog.lumo.test", "catalog.lumo.test"},
      {"store-1.example.org", "store-1.example.org"},
      {"catalog.lumo.test:8443", ""},
      {"", ""},
      {"evil\"><script>alert(1)</script>", ""},
      {"a b", ""},
      {"host/path", ""},
      {"-lead.example", ""},
      {"user@host", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    std::string page = portal_page_html(c.host);
    EXPECT_EQ(page.find(kMarker), std::string::npos);
    EXPECT_EQ(meta_content(page), c.shown);
    // The marker is swapped for exactly the shown text. For example, the 19-byte marker replaced
    // by "catalog.lumo.test" (17 bytes) leaves the page 2 bytes shorter than the template.
    EXPECT_EQ(page.size(), portal_page_template().size() - kMarker.size() + c.shown.size());
  }
}

}  // namespace
}  // namespace lumo

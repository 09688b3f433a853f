// Share links against the real runner: what each share text finds, tokens, and share texts that
// try to reach a secret planted outside the storage root.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "share/share_tokens.h"
#include "share_runner.h"
#include "zip_inspect.h"

namespace lumo::share_test {
namespace {

TEST_F(ShareProgramTest, LinksFindTheirItem) {
  start();
  // An absolute path that lies under the root must find the same item as the relative form.
  const std::string abs_game = url_encode((root / "Roms/GBA/My Game.gba").string());
  struct Case {
    std::string url;
    std::optional<std::string> name;  // the page's heading; nullopt: the not-found page
    std::string shown;                // the not-found page's share text
  };
  // %2B decodes to '+', but a literal '+' in the query decodes to a space, so "A+B" as sent names
  // a missing "A B 100%.gba". A bare name is found by a scan. Paths outside the root give 404.
  // token is used only when path is absent. The not-found page shows query text decoded but
  // /share/ text as sent.
  const Case cases[] = {
      {"/share?path=Roms%2FGBA%2FMy%20Game.gba", "My Game.gba", ""},  // the explorer's form
      {"/share?path=Roms%2FGBA%2FA%2BB%20100%25.gba", "A+B 100%.gba", ""},
      {"/share?path=Roms%2FGBA%2FA+B%20100%25.gba", std::nullopt, "Roms/GBA/A B 100%.gba"},
      {"/share/Roms/GBA/A%2BB%20100%25.gba", "A+B 100%.gba", ""},
      {"/share/Roms%2FGBA%2FMy%20Game.gba", "My Game.gba", ""},
      {"/share?path=My%20Game.gba", "My Game.gba", ""},  // through the scan
      {"/share?path=song", "song", ""},                  // through the search folders
      {"/share?path=Pictures", "Pictures", ""},
      {"/share?path=" + abs_game, "My Game.gba", ""},  // an absolute path inside the root
      {"/share?path=%2Fetc%2Fpasswd", std::nullopt, "/etc/passwd"},
      {"/share?path=" + url_encode((tmp / "secret-outside.txt").string()), std::nullopt,
       (tmp / "secret-outside.txt").string()},
      {"/share/", std::nullopt, ""},
      {"/share?download=1", std::nullopt, ""},
      {"/share?path=", std::nullopt, ""},
      {"/share/no%20such%3Cthing%3E", std::nullopt, "no%20such%3Cthing%3E"},  // shown undecoded
      {"/share?path=no%20such%3Cthing%3E", std::nullopt, "no such<thing>"},
      {"/share?token=Pictures", "Pictures", ""},
      {"/share?path=Pictures&token=Music", "Pictures", ""},
      {"/share?path=" + url_encode(kEvilName), kEvilName, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const Reply r = get(c.url);
    // Found and not-found pages alike are HTML with an exact length and the CORS headers.
    EXPECT_EQ(r.header("content-type"), kHtmlType);
    EXPECT_EQ(r.header("content-length"), std::to_string(r.body.size()));
    expect_cors(r);
    const Page page = read_page(r);
    if (c.name) {
      EXPECT_EQ(r.status, 200);
      EXPECT_EQ(page.text("name"), *c.name);
      EXPECT_EQ(page.text("title"), "TrimUI Share • " + *c.name);
    } else {
      EXPECT_EQ(r.status, 404);
      // The not-found page repeats the share text in bold and in its sentence. Its only link goes
      // back to the runner's main page at the runner's address.
      EXPECT_EQ(page.text("title"), "TrimUI Share • Không tìm thấy");
      EXPECT_EQ(page.text("b"), c.shown);
      EXPECT_EQ(page.text("p"), "Tệp tin hoặc thư mục " + c.shown +
                                    " không tồn tại hoặc đã được di chuyển trên máy TrimUI.");
      ASSERT_EQ(page.doc["links"].size(), 1u);
      EXPECT_EQ(page.doc["links"][0]["href"], "http://" + ip + ":" + std::to_string(port) + "/");
    }
    // No page has an img or script element, including the page for kEvilName.
    EXPECT_FALSE(page.has_tag("img"));
    EXPECT_FALSE(page.has_tag("script"));
  }
}

// POST /api/v1/shares turns a path into a token and a share URL at the runner's address.
TEST_F(ShareProgramTest, TokensLeadToTheirItem) {
  start();
  const Reply made = request("POST", "/api/v1/shares", R"({"path":"Roms/GBA/My Game.gba"})");
  ASSERT_EQ(made.status, 200);
  EXPECT_EQ(made.header("content-type"), "application/json; charset=utf-8");
  expect_cors(made);
  const json j = json::parse(made.body);
  const std::string token = j["token"];
  EXPECT_EQ(made.body, R"({"is_dir":false,"name":"My Game.gba","token":")" + token +
                           R"(","url":"http://)" + ip + ":" + std::to_string(port) + "/share/" +
                           token + "\"}");
  // The token is the creation time in milliseconds, written in hex; a token "ff" would read as
  // 255. Parsed back, it must be no later than now and less than 600000 ms (ten minutes) old.
  // share_token of that number must give the same text.
  const auto millis = std::stoull(token, nullptr, 16);
  const auto now =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
  EXPECT_LE(millis, now);
  EXPECT_GT(millis + 600000, now);
  EXPECT_EQ(token, share_token(millis));

  // Both link forms lead to the file, and the download flag on the token link sends its bytes.
  EXPECT_EQ(read_page(get("/share/" + token)).text("name"), "My Game.gba");
  EXPECT_EQ(read_page(get("/share?token=" + token)).text("name"), "My Game.gba");
  EXPECT_EQ(get("/share/" + token + "?dl").body, "game-bytes");

  // A leading slash and extra keys are accepted, and the path is still taken from the root.
  const Reply folder = request("POST", "/api/v1/shares", R"({"path":"/Pictures","extra":1})");
  ASSERT_EQ(folder.status, 200);
  EXPECT_EQ(json::parse(folder.body)["is_dir"], true);
  EXPECT_EQ(json::parse(folder.body)["name"], "Pictures");

  // A token for a missing item is handed out; its link finds nothing.
  const Reply missing = request("POST", "/api/v1/shares", R"({"path":"Roms/later.gba"})");
  ASSERT_EQ(missing.status, 200);
  const std::string missing_token = json::parse(missing.body)["token"];
  EXPECT_EQ(get("/share/" + missing_token).status, 404);

  // Each of these bodies gets the same 400 reply: empty, not JSON, no path, a non-string path, a
  // non-object, paths leaving the root through "..", an embedded NUL, and a valid object behind
  // 100000 spaces.
  const std::vector<std::string> invalid = {"",
                                            "not json",
                                            "{}",
                                            R"({"path":5})",
                                            R"({"path":null})",
                                            R"(["path"])",
                                            R"({"path":"../secret-outside.txt"})",
                                            R"({"path":"Roms/../.."})",
                                            R"({"path":"a\u0000b"})",
                                            std::string(100000, ' ') + R"({"path":"top.txt"})"};
  for (const std::string& body : invalid) {
    SCOPED_TRACE(body.substr(0, 40));
    const Reply r = request("POST", "/api/v1/shares", body);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, R"({"error":"Invalid request"})");
    EXPECT_EQ(r.header("content-type"), kTextType);
    expect_cors(r);
  }
  // GET on the shares route is not served.
  EXPECT_EQ(get("/api/v1/shares").status, 404);
}

// For each URL the answer must be 200 or 404. The secret text must never appear in the body, and
// no zip entry may hold it or carry its file name.
TEST_F(ShareProgramTest, ASecretOutsideTheRootIsNeverServed) {
  // outside/victim.txt holds kSecret and is checked at the end. Getting "decoy" for
  // Out/../victim.txt therefore shows the path was resolved inside the root.
  test::write_file(root / "victim.txt", "decoy");  // what Out/../victim.txt names inside
  start();
  const std::string secret = url_encode((tmp / "secret-outside.txt").string());
  // The texts use plain and encoded dots and slashes, a backslash, absolute paths, NUL bytes, the
  // byte %FF, and both the token and /share/ forms.
  const std::string urls[] = {
      "/share?path=..%2Fsecret-outside.txt",
      "/share?path=%2E%2E%2Fsecret-outside.txt",
      "/share?path=..%5Csecret-outside.txt",
      "/share?path=Roms%2F..%2F..%2Fsecret-outside.txt",
      "/share?path=" + secret,
      "/share?path=" + secret + "&dl",
      "/share?path=" + url_encode(root.string() + "/../secret-outside.txt") + "&dl",
      "/share?path=" + url_encode(root.string() + "/Out/../victim.txt") + "&dl",
      "/share?path=" + url_encode(root.string() + "/Out/../../secret-outside.txt") + "&dl",
      "/share?path=secret-outside.txt&dl",
      "/share?path=victim.txt&dl",
      "/share?path=..",
      "/share?path=..&dl",
      "/share?path=%2F..&dl",
      "/share?path=.&dl",
      "/share?path=..%00",
      "/share?path=%00&dl",
      "/share?path=top.txt%00.exe&dl",
      "/share?path=..%2F%00&dl",
      "/share?path=%FF&dl",
      "/share?token=..%2Fsecret-outside.txt&dl",
      "/share/..%2Fsecret-outside.txt?dl",
      "/share/../secret-outside.txt?dl",
      "/share/%2e%2e/secret-outside.txt?dl",
      "/share/..%00?dl",
      "/share/top.txt%00.exe?dl",
      "/share/Out%2F..%2Fvictim.txt?dl",
      "/share/" + secret + "?dl",
  };
  for (const std::string& url : urls) {
    SCOPED_TRACE(url);
    const Reply r = get(url);
    // Either status is accepted because some texts name a real item inside the root. What matters
    // is that the secret never shows up.
    EXPECT_TRUE(r.status == 200 || r.status == 404) << r.status;
    EXPECT_EQ(r.body.find(kSecret), std::string::npos);
    if (r.header("content-type") == "application/zip") {
      const test::ZipReport zip = test::inspect_zip(r.body_file);
      for (const auto& [name, entry] : zip.entries) {
        EXPECT_EQ(entry.data.find(kSecret), std::string::npos) << name;
        EXPECT_EQ(name.find("secret-outside"), std::string::npos) << name;
      }
    }
  }
  // The NUL is never cut off: top.txt is not served as top.txt<NUL>.exe.
  EXPECT_EQ(get("/share?path=top.txt%00.exe&dl").status, 404);
  // The /share/ form of the absolute Out/../victim.txt path serves the decoy inside the root.
  EXPECT_EQ(get("/share/" + url_encode(root.string() + "/Out/../victim.txt") + "?dl").body,
            "decoy");
  // The file outside the root still holds the secret, unchanged.
  EXPECT_EQ(test::read_file(outside / "victim.txt"), kSecret);
  EXPECT_TRUE(leftover_archives().empty());
}

}  // namespace
}  // namespace lumo::share_test

// Uploads and extraction on the real runner, driven by curl and a raw socket: every query form,
// cut-off and concurrent bodies, the extract body and query forms, and hostile archives that must
// write nothing outside their folder.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "package_fixtures.h"
#include "raw_http_client.h"
#include "runner_process.h"
#include "test_support.h"

namespace lumo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Planted both beside the root and inside outside/. Every value outside the root is compared
// before and after each request, so any overwrite or leak changes the snapshot.
constexpr const char* kSecretOutside = "SECRET-outside";
// The exact body of the 400 reply that upload gives for a refused filename or path; cases compare
// it byte for byte.
const std::string kInvalidPath = R"({"error":"Invalid path"})";
// The whole extract reply for a file that is not a ZIP, compared byte for byte. The x delimiter is
// needed because the text contains a closing parenthesis followed by a quote, which would end a
// plain raw string early.
const std::string kUnzipFailed =
    R"x({"error":"Không thể giải nén file ZIP: không phải file ZIP hợp lệ (not a ZIP archive: Unrecognized archive format)","success":false})x";

// Every file below `top` (links not followed) as path -> contents, "dir" or "link:<target>".
std::map<std::string, std::string> tree(const fs::path& top) {
  // Keys are paths relative to top. std::map compares equal regardless of the order the walk found
  // entries in, so two snapshots can be compared with ==.
  std::map<std::string, std::string> items;
  // A missing top yields an empty map instead of letting the iterator throw.
  if (!fs::exists(top)) return items;
  // The iterator is built without follow_directory_symlink, so a link to outside/ is recorded as
  // one entry and never walked into.
  for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator();
       ++it) {
    const fs::path& p = it->path();
    // symlink_status looks at the link itself. is_directory or read_file on the path would go
    // through the link and report outside/'s contents as if they were on the card.
    const auto st = fs::symlink_status(p);
    // A file's value is its full contents, so a single changed byte makes two snapshots differ.
    std::string value = fs::is_symlink(st)     ? "link:" + fs::read_symlink(p).string()
                        : fs::is_directory(st) ? "dir"
                                               : test::read_file(p);
    items[p.lexically_relative(top).string()] = value;
  }
  return items;
}

// Names the runner's upload temporaries by their ".lumo-upload-" marker anywhere in the relative
// path. Because this goes through tree, files reached only through a link are not counted.
std::vector<std::string> temporary_files(const fs::path& top) {
  std::vector<std::string> found;
  for (const auto& [name, value] : tree(top))
    if (name.find(".lumo-upload-") != std::string::npos) found.push_back(name);
  return found;
}

// Each test gets a fresh world and scratch folder, and a runner already serving root when the body
// starts.
class UploadApiTest : public ::testing::Test {
 protected:
  test::TempDir world;    // outside/, secret.txt, SDCARD/ (the root)
  test::TempDir scratch;  // curl's files and the runner's temporary folder
  fs::path root = world / "SDCARD";
  fs::path outside = world / "outside";
  // Held by pointer so a test can kill the process and start a new one on the same card.
  std::unique_ptr<test::RunnerProcess> runner;
  // Shared by body_file and post_file, so every body and reply file in scratch gets a distinct
  // name. A single post uses two numbers, for example body1 and reply2.
  int body_no = 0;

  // The secret files exist before the runner starts, so even its first request could only reach
  // them by escaping the root.
  void SetUp() override {
    fs::create_directories(root);
    fs::create_directories(outside);
    test::write_file(world / "secret.txt", kSecretOutside);
    test::write_file(outside / "victim.txt", kSecretOutside);
    runner = test::RunnerProcess::start(scratch.path(), root);
    ASSERT_TRUE(runner && runner->child().running()) << runner->child().stderr_text();
  }

  // The body goes through a file because curl's --data-binary @file sends the bytes unchanged, NUL
  // bytes and non-UTF-8 included.
  fs::path body_file(const std::string& bytes) {
    const fs::path file = scratch / ("body" + std::to_string(++body_no));
    test::write_file(file, bytes);
    return file;
  }

  // --path-as-is stops curl from collapsing "/../" in the URL, so traversal attempts reach the
  // runner exactly as written.
  test::CurlReply post_file(const std::string& path_and_query, const fs::path& file) {
    return test::curl_into(scratch / ("reply" + std::to_string(++body_no)),
                           {"--path-as-is", "-X", "POST", "--data-binary", "@" + file.string()},
                           runner->url(path_and_query));
  }
  test::CurlReply post(const std::string& path_and_query, const std::string& body) {
    return post_file(path_and_query, body_file(body));
  }

  // What must never change: everything beside the root.
  std::map<std::string, std::string> outside_state() {
    // Every entry whose relative path starts with "SDCARD" is dropped. That includes the root
    // itself and everything under it, so only the secret and outside/ remain to compare.
    auto all = tree(world.path());
    std::erase_if(all, [](const auto& item) { return item.first.starts_with("SDCARD"); });
    return all;
  }
};

// Each upload query form runs against one card. The case table gives the status, the exact reply,
// the files expected and the files that must not appear.
TEST_F(UploadApiTest, QueryForms) {
  const fs::path game = scratch / "game.zip";
  // Two entries, one of them in a subfolder, so the cases can tell a flat unpack from a nested
  // one.
  test::make_zip(game, std::vector<test::ZipItem>{{"readme.txt", "read me"}, {"sub/a.txt", "a"}});
  const std::string zip = test::read_file(game);
  fs::create_directories(root / "Roms");
  test::write_file(root / "keep.txt", "old");
  // An absolute link from the card to outside/. Uploads through it must be refused.
  fs::create_directory_symlink(outside, root / "escape");
  fs::create_directories(root / "Games");
  // A relative link whose target is inside the card. Uploads through it land in Games.
  fs::create_directory_symlink("Games", root / "Linked");
  // The real root path, substituted for "{root}" in the expected replies.
  const std::string r = root.string();

  struct Case {
    std::string query;
    std::string body;
    int status;
    std::string reply;                           // whole reply; "{root}" stands for the root
    std::map<std::string, std::string> present;  // relative to the root -> contents
    std::vector<std::string> absent;
  };
  // As the table shows, unzip=yes and unzip=TRUE store the archive without unpacking it. An
  // extract_dest of ..%2Fx stores it and leaves it packed. A damaged archive or a destination
  // through escape is still saved, with success true and the reason given under error.
  const std::vector<Case> cases = {
      {"",
       "plain",
       200,
       R"({"extracted_dir":null,"filename":"uploaded_file.bin","saved_path":"{root}/uploaded_file.bin","success":true,"unzipped":false})",
       {{"uploaded_file.bin", "plain"}},
       {}},
      {"?path=Roms/New/Deep&filename=a.bin",
       "deep",
       200,
       R"({"extracted_dir":null,"filename":"a.bin","saved_path":"{root}/Roms/New/Deep/a.bin","success":true,"unzipped":false})",
       {{"Roms/New/Deep/a.bin", "deep"}},
       {}},
      {"?filename=keep.txt", "new and longer", 200, "", {{"keep.txt", "new and longer"}}, {}},
      {"?filename=x%2Fy", "x", 400, kInvalidPath, {}, {"x"}},
      {"?filename=.", "x", 400, kInvalidPath, {}, {}},
      {"?filename=..", "x", 400, kInvalidPath, {}, {}},
      {"?filename=a%00b", "x", 400, kInvalidPath, {}, {"a"}},
      {"?filename=bad%FF", "x", 400, kInvalidPath, {}, {"bad\xEF\xBF\xBD"}},
      {"?path=..&filename=x", "x", 400, kInvalidPath, {}, {}},
      {"?path=Roms%00&filename=x", "x", 400, kInvalidPath, {}, {"Roms/x"}},
      {"?path=escape&filename=x",
       "x",
       500,
       R"J({"error":"'escape' is a link to a folder outside the storage root"})J",
       {},
       {}},
      {"?path=escape/sub&filename=x",
       "x",
       500,
       R"J({"error":"'escape' is a link to a folder outside the storage root"})J",
       {},
       {}},
      // A folder linked to another folder of the card takes uploads like the folder itself.
      {"?path=Linked/Deeper&filename=in.bin",
       "linked",
       200,
       R"({"extracted_dir":null,"filename":"in.bin","saved_path":"{root}/Linked/Deeper/in.bin","success":true,"unzipped":false})",
       {{"Games/Deeper/in.bin", "linked"}},
       {}},
      {"?filename=g.zip&unzip=yes", zip, 200, "", {{"g.zip", zip}}, {"readme.txt"}},
      {"?filename=g.zip&unzip=TRUE", zip, 200, "", {{"g.zip", zip}}, {"readme.txt"}},
      {"?path=Roms&filename=Game.ZIP&unzip=1&subfolder=1",
       zip,
       200,
       R"({"extracted_dir":"{root}/Roms/Game","filename":"Game.ZIP","saved_path":"{root}/Roms/Game.ZIP","success":true,"unzipped":true})",
       {{"Roms/Game/readme.txt", "read me"}, {"Roms/Game/sub/a.txt", "a"}},
       {"Roms/Game.ZIP"}},
      {"?path=Roms&filename=g.zip&unzip=true",
       zip,
       200,
       R"({"extracted_dir":null,"filename":"g.zip","saved_path":"{root}/Roms/g.zip","success":true,"unzipped":true})",
       {{"Roms/readme.txt", "read me"}},
       {"Roms/g.zip", "Roms/g"}},
      {"?filename=g.zip&unzip=1&extract_dest=..%2Fx",
       zip,
       200,
       R"({"extracted_dir":null,"filename":"g.zip","saved_path":"{root}/g.zip","success":true,"unzipped":false})",
       {{"g.zip", zip}},
       {}},
      {"?filename=g.zip&unzip=1&extract_dest=Out&subfolder=1",
       zip,
       200,
       R"({"extracted_dir":"{root}/Out/g","filename":"g.zip","saved_path":"{root}/g.zip","success":true,"unzipped":true})",
       {{"Out/g/readme.txt", "read me"}},
       {"g.zip"}},
      {"?filename=g.zip&unzip=1&extract_dest=",
       zip,
       200,
       R"({"extracted_dir":"{root}","filename":"g.zip","saved_path":"{root}/g.zip","success":true,"unzipped":true})",
       {{"readme.txt", "read me"}},
       {"g.zip"}},
      // Unpacking into a linked folder of the card works like into the folder; out of it, never.
      {"?filename=g.zip&unzip=1&extract_dest=Linked&subfolder=1",
       zip,
       200,
       R"({"extracted_dir":"{root}/Linked/g","filename":"g.zip","saved_path":"{root}/g.zip","success":true,"unzipped":true})",
       {{"Games/g/readme.txt", "read me"}},
       {"g.zip"}},
      {"?filename=g.zip&unzip=1&extract_dest=escape",
       zip,
       200,
       R"x({"error":"Không thể giải nén file ZIP: lỗi ghi ('escape' is a link to a folder outside the storage root)","extracted_dir":null,"filename":"g.zip","saved_path":"{root}/g.zip","success":true,"unzipped":false})x",
       {{"g.zip", zip}},
       {}},
      {"?filename=broken.zip&unzip=1&subfolder=1",
       "not a zip",
       200,
       R"x({"error":"Không thể giải nén file ZIP: không phải file ZIP hợp lệ (not a ZIP archive: Unrecognized archive format)","extracted_dir":null,"filename":"broken.zip","saved_path":"{root}/broken.zip","success":true,"unzipped":false})x",
       {{"broken.zip", "not a zip"}},
       {"broken"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    // The snapshot is taken per case, so a change is blamed on the case that made it.
    const auto before = outside_state();
    const test::CurlReply reply = post("/api/v1/upload" + c.query, c.body);
    EXPECT_EQ(reply.status, c.status);
    // An empty expected reply means only the status and the files are checked.
    if (!c.reply.empty()) {
      std::string expected = c.reply;
      // The search restarts from the start of the string after each replacement, replacing
      // "{root}" (6 characters) until none is left.
      for (auto at = expected.find("{root}"); at != std::string::npos; at = expected.find("{root}"))
        expected.replace(at, 6, r);
      EXPECT_EQ(reply.body, expected);
    }
    for (const auto& [name, contents] : c.present) {
      // ASSERT ends the test here, so read_file is never called on a missing file.
      ASSERT_TRUE(fs::exists(root / name)) << name;
      EXPECT_EQ(test::read_file(root / name), contents) << name;
    }
    for (const std::string& name : c.absent) EXPECT_FALSE(fs::exists(root / name)) << name;
    // Even refused or failing cases must leave outside/ and the secret untouched.
    EXPECT_EQ(outside_state(), before);
    // Every case must also leave no upload temporary behind, including the error cases.
    EXPECT_TRUE(temporary_files(root).empty());
    // Each case starts from a card without the previous case's files.
    for (const auto& [name, contents] : c.present)
      fs::remove_all(root / fs::path(name).begin()->string());
    // keep.txt and Games are always restored, because later cases expect them; the keep.txt case
    // overwrites one and the Linked case empties the other.
    test::write_file(root / "keep.txt", "old");
    fs::create_directories(root / "Games");
  }
}

// A phone that goes away mid-upload leaves the old file byte for byte and no temporary file.
TEST_F(UploadApiTest, CutOffBodyKeepsTheOldFile) {
  // The old save is 300,000 bytes. The request below claims 1,000,000 bytes but sends only
  // 400,000, so the body is cut off partway.
  fs::create_directories(root / "Saves");
  const std::string old(300000, 'o');
  test::write_file(root / "Saves" / "game.sav", old);
  {
    // A raw socket can promise a longer body than it sends and then close, which curl would not
    // do.
    test::RawConnection c(runner->port());
    ASSERT_TRUE(c.connected());
    ASSERT_TRUE(
        c.send("POST /api/v1/upload?path=Saves&filename=game.sav HTTP/1.1\r\n"
               "Host: x\r\nContent-Length: 1000000\r\n\r\n"));
    ASSERT_TRUE(c.send(std::string(400000, 'n')));
    // Wait until the runner is writing the body, then drop the connection.
    for (int i = 0; i < 500 && temporary_files(root).size() < 2; ++i)
      std::this_thread::sleep_for(10ms);
  }
  // Polls for up to 1000 × 10 ms = 10 s for the runner to notice the broken connection and remove
  // its temporary.
  for (int i = 0; i < 1000 && !temporary_files(root).empty(); ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(temporary_files(root).empty());
  EXPECT_EQ(test::read_file(root / "Saves" / "game.sav"), old);
  // The runner goes on serving, and a complete body still replaces the file.
  EXPECT_EQ(post("/api/v1/upload?path=Saves&filename=game.sav", "whole").status, 200);
  EXPECT_EQ(test::read_file(root / "Saves" / "game.sav"), "whole");
}

// An upload over a file the card's owner set up keeps what they set: a launcher stays executable,
// a private file stays private. A new file is not executable.
TEST_F(UploadApiTest, AnUploadOverAFileKeepsItsMode) {
  // Each row sets a mode on an existing file, uploads over it, and expects the same mode
  // afterwards.
  fs::create_directories(root / "Apps" / "demo");
  const struct {
    const char* name;
    mode_t mode;
  } kept[] = {{"launch.sh", 0755}, {"config.json", 0600}};
  for (const auto& row : kept) {
    SCOPED_TRACE(row.name);
    const fs::path file = root / "Apps" / "demo" / row.name;
    test::write_file(file, "old");
    // chmod runs after the write so the mode is exactly the row's and does not depend on the
    // umask.
    ASSERT_EQ(::chmod(file.c_str(), row.mode), 0);
    const std::string query = std::string("/api/v1/upload?path=Apps/demo&filename=") + row.name;
    EXPECT_EQ(post(query, "#!/bin/sh\necho new\n").status, 200);
    EXPECT_EQ(test::read_file(file), "#!/bin/sh\necho new\n");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // 07777 keeps the permission, setuid, setgid and sticky bits and drops the file-type bits that
    // stat adds.
    EXPECT_EQ(st.st_mode & 07777, row.mode);
  }
  EXPECT_EQ(post("/api/v1/upload?path=Apps/demo&filename=new.sh", "x").status, 200);
  struct stat st {};
  ASSERT_EQ(::stat((root / "Apps" / "demo" / "new.sh").c_str(), &st), 0);
  // Only the three execute bits are checked for the new file.
  EXPECT_EQ(st.st_mode & 0111, 0u);
  EXPECT_TRUE(temporary_files(root).empty());
}

// A runner killed in the middle of an upload leaves its temporary file; the next start removes it
// and keeps everything else, a temporary-looking name of someone else's included.
TEST_F(UploadApiTest, AStartRemovesTheTemporaryFileOfAKilledUpload) {
  // The deep folder exists, so the upload below is already writing its temporary when the runner
  // is killed.
  fs::create_directories(root / "Roms" / "GBA" / "deep");
  test::write_file(root / "Roms" / "GBA" / "game.gba", "old game");
  // A file with a temporary-looking name that the runner did not create. The next start must leave
  // it alone.
  test::write_file(root / "Roms" / ".lumo-upload-mine", "not ours");
  {
    test::RawConnection c(runner->port());
    ASSERT_TRUE(c.connected());
    ASSERT_TRUE(
        c.send("POST /api/v1/upload?path=Roms/GBA/deep&filename=game.gba HTTP/1.1\r\n"
               "Host: x\r\nContent-Length: 1000000\r\n\r\n"));
    ASSERT_TRUE(c.send(std::string(400000, 'n')));
    for (int i = 0; i < 500 && temporary_files(root).size() < 2; ++i)
      std::this_thread::sleep_for(10ms);
    // Two are expected: the killed upload's temporary under Roms/GBA/deep and the planted
    // stranger.
    ASSERT_EQ(temporary_files(root).size(), 2u);  // the killed upload's and the stranger
    // The process gets no chance to clean up, so only the next start can remove the temporary.
    runner->child().kill_now();
  }
  // Assigning the new process replaces the killed one, on the same root and scratch folder.
  runner = test::RunnerProcess::start(scratch.path(), root);
  ASSERT_TRUE(runner && runner->child().running());
  for (int i = 0; i < 1000 && temporary_files(root).size() > 1; ++i)
    std::this_thread::sleep_for(10ms);
  // An exact match: the stranger is the only temporary left.
  EXPECT_EQ(temporary_files(root), std::vector<std::string>{"Roms/.lumo-upload-mine"});
  EXPECT_EQ(test::read_file(root / "Roms" / "GBA" / "game.gba"), "old game");
  // The killed upload never became the target file.
  EXPECT_FALSE(fs::exists(root / "Roms" / "GBA" / "deep" / "game.gba"));
}

// A real full card: a small tmpfs mounted as the storage root in a mount namespace of this test,
// which the runner started afterwards shares.
TEST(UploadFullCardAsRoot, AFullCardKeepsTheOldFileAndAnswersWhy) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a card needs root";
  // unshare moves this test into its own mount namespace. Making / recursively private keeps the
  // tmpfs mount from showing up outside it.
  if (::unshare(CLONE_NEWNS) != 0 ||
      ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    GTEST_SKIP() << "no mount namespace here";
  test::TempDir world;
  test::TempDir scratch;
  const fs::path root = world / "SDCARD";
  fs::create_directories(root);
  // The card is 2 MiB.
  if (::mount("tmpfs", root.c_str(), "tmpfs", 0, "size=2m") != 0) GTEST_SKIP() << "no tmpfs here";
  // The destructor detaches the mount on every exit, including an ASSERT's early return.
  // MNT_DETACH does not wait for files that are still open.
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{root};

  fs::create_directories(root / "Saves");
  const std::string old(300'000, 'o');
  test::write_file(root / "Saves" / "game.sav", old);
  // Started after the mount, so the runner sees the tmpfs as its root.
  const auto runner = test::RunnerProcess::start(scratch.path(), root);
  ASSERT_TRUE(runner && runner->child().running());
  const fs::path big = scratch / "big";
  // 3 MiB cannot fit on a 2 MiB card that already holds 300,000 bytes.
  test::write_file(big, std::string(3 << 20, 'n'));
  // The exact reply, carrying the operating system's error text for errno 28.
  const std::string full = R"J({"error":"No space left on device (os error 28)"})J";
  // Tried once over the existing file and once under a new name; neither may leave a partial file.
  for (const char* name : {"game.sav", "new.sav"}) {
    SCOPED_TRACE(name);
    const test::CurlReply reply =
        test::curl_into(scratch / (std::string("reply-") + name),
                        {"-X", "POST", "--data-binary", "@" + big.string()},
                        runner->url(std::string("/api/v1/upload?path=Saves&filename=") + name));
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.body, full);
    EXPECT_EQ(test::read_file(root / "Saves" / "game.sav"), old);
    EXPECT_FALSE(fs::exists(root / "Saves" / "new.sav"));
    EXPECT_TRUE(temporary_files(root).empty());
  }
  // The space the failed uploads took is free again.
  const fs::path small = scratch / "small";
  // 1 MiB plus the 300,000-byte old file comes to about 1.35 MB while both exist, which fits in
  // 2,097,152 bytes only if the failed uploads' partial data was freed.
  test::write_file(small, std::string(1 << 20, 's'));
  EXPECT_EQ(test::curl_into(scratch / "reply-small",
                            {"-X", "POST", "--data-binary", "@" + small.string()},
                            runner->url("/api/v1/upload?path=Saves&filename=game.sav"))
                .status,
            200);
  // 1u << 20 is 1,048,576: the whole new body replaced the old save.
  EXPECT_EQ(fs::file_size(root / "Saves" / "game.sav"), 1u << 20);
}

// Uploads of one name at the same time end with one complete body, never a mix.
TEST_F(UploadApiTest, ConcurrentUploadsOfOneNameEndWithOneWholeBody) {
  // Six bodies of 3 MiB each, filled with 'a' through 'f', so any mix of two shows in the result.
  std::vector<std::string> bodies;
  std::string script;
  for (char c = 'a'; c < 'a' + 6; ++c) {
    bodies.push_back(std::string(3 << 20, c));
    // Each curl runs in the background with &, and the final wait lets all six overlap on the same
    // name.
    script += "curl -sS -o /dev/null --data-binary @" + body_file(bodies.back()).string() + " '" +
              runner->url("/api/v1/upload?filename=same.bin") + "' & ";
  }
  script += "wait";
  ASSERT_EQ(test::run_command({"/bin/sh", "-c", script}).exit_code, 0);
  // The result must equal one body exactly. A mix or a shorter file matches none of them, and the
  // message prints its size.
  const std::string result = test::read_file(root / "same.bin");
  EXPECT_NE(std::find(bodies.begin(), bodies.end(), result), bodies.end())
      << "size " << result.size();
  EXPECT_TRUE(temporary_files(root).empty());
}

// Each case rebuilds the card and sends one extract request. The table gives the exact reply and
// where inside.txt must land.
TEST_F(UploadApiTest, ExtractBodyAndQueryForms) {
  const fs::path game = scratch / "pack.zip";
  test::make_zip(game, std::vector<test::ZipItem>{{"inside.txt", "inside"}});
  struct Case {
    std::string query;
    std::string body;
    int status;
    std::string reply;
    std::string unpacked;  // relative to the root, where inside.txt must be; empty: nowhere
    // Only the delete_zip case expects the archive to be gone.
    bool zip_kept = true;
  };
  // As the cases show, a body key wins over the query. A body that is not JSON falls back to the
  // query, and a dest of blanks means the archive's own folder. A dest of %2F means the root, with
  // "." as the expected place.
  const std::vector<Case> cases = {
      {"", R"({"path":"Roms/pack.zip"})", 200,
       R"({"deleted_zip":false,"dest":"Roms","message":"Extracted successfully","success":true})",
       "Roms"},
      {"?path=Roms/pack.zip&subfolder=1", "not json", 200,
       R"({"deleted_zip":false,"dest":"Roms/pack","message":"Extracted successfully","success":true})",
       "Roms/pack"},
      // A body key of the wrong type falls back to the query, and then to the default.
      {"", R"({"path":"Roms/pack.zip","subfolder":"1"})", 200,
       R"({"deleted_zip":false,"dest":"Roms","message":"Extracted successfully","success":true})",
       "Roms"},
      {"?subfolder=true", R"({"path":"Roms/pack.zip","subfolder":"1"})", 200,
       R"({"deleted_zip":false,"dest":"Roms/pack","message":"Extracted successfully","success":true})",
       "Roms/pack"},
      {"?subfolder=1", R"({"path":"Roms/pack.zip","subfolder":false})", 200,
       R"({"deleted_zip":false,"dest":"Roms","message":"Extracted successfully","success":true})",
       "Roms"},
      {"", R"({"path":"Roms/pack.zip","dest":"   "})", 200,
       R"({"deleted_zip":false,"dest":"Roms","message":"Extracted successfully","success":true})",
       "Roms"},
      {"?dest=Out", R"({"path":"Roms/pack.zip","subfolder":true,"delete_zip":true})", 200,
       R"({"deleted_zip":true,"dest":"Out/pack","message":"Extracted successfully","success":true})",
       "Out/pack", false},
      {"?path=Roms/pack.zip&dest=%2F", "", 200,
       R"({"deleted_zip":false,"dest":"","message":"Extracted successfully","success":true})", "."},
      {"", "{}", 400, R"({"error":"Zip path required"})", ""},
      {"?path=Roms/pack.zip", R"({"path":""})", 400, R"({"error":"Zip path required"})", ""},
      {"", R"({"path":"../pack.zip"})", 400, R"({"error":"Invalid zip path"})", ""},
      {"?path=Roms%2Fpack.zip%00", "", 400, R"({"error":"Invalid zip path"})", ""},
      {"?path=Roms/pack%FF.zip", "", 400, R"({"error":"Invalid zip path"})", ""},
      {"", R"({"path":"Roms"})", 404, R"({"error":"File not found or not a regular file"})", ""},
      {"", R"({"path":"Roms/none.zip"})", 404,
       R"({"error":"File not found or not a regular file"})", ""},
      {"", R"({"path":"Roms/pack.zip","dest":"../x"})", 400,
       R"({"error":"Invalid destination directory"})", ""},
      {"", R"({"path":"Roms/bad.zip"})", 500, kUnzipFailed, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query + " " + c.body);
    // The card is rebuilt each time, so one case's unpacked files cannot satisfy another.
    fs::remove_all(root);
    fs::create_directories(root / "Roms");
    fs::copy_file(game, root / "Roms" / "pack.zip");
    // bad.zip is planted every time, but only the last case opens it.
    test::write_file(root / "Roms" / "bad.zip", "not a zip at all");
    const test::CurlReply reply = post("/api/v1/extract" + c.query, c.body);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.reply);
    if (!c.unpacked.empty()) {
      EXPECT_EQ(test::read_file(root / c.unpacked / "inside.txt"), "inside");
    } else {
      // For refused cases only the most likely landing spot, next to the archive, is checked to be
      // empty.
      EXPECT_FALSE(fs::exists(root / "Roms" / "inside.txt"));
    }
    EXPECT_EQ(fs::exists(root / "Roms" / "pack.zip"), c.zip_kept);
  }
}

// Archives that try to leave their folder are refused whole, whichever way they would be
// unpacked, and nothing beside the root changes.
TEST_F(UploadApiTest, HostileArchivesWriteNothingOutside) {
  // The absolute path of the victim file, used as an entry name in the absolute case.
  const std::string victim = (outside / "victim.txt").string();
  struct Case {
    std::string name;
    std::vector<test::ZipItem> items;
    // Passed to make_zip to produce a corrupted archive.
    bool damaged = false;
  };
  // 0120777 is the Unix symbolic-link mode and 040755 a directory mode, given as each entry's file
  // type. The last link case depends on Dest/onlink, which each case plants pointing to outside/.
  const std::vector<Case> cases = {
      {"zip slip", {{"ok.txt", "ok"}, {"../../outside/victim.txt", "overwritten"}}},
      {"zip slip in the middle", {{"a/../../../secret.txt", "overwritten"}}},
      {"absolute", {{"ok.txt", "ok"}, {victim, "overwritten"}}},
      {"link out", {{"link", "../../outside", 0120777}, {"link/victim.txt", "overwritten"}}},
      {"absolute link", {{"link", outside.string(), 0120777}}},
      {"link alone", {{"up", "../..", 0120777}}},
      {"entry under a link inside", {{"sub/", "", 040755}, {"in", "sub", 0120777}, {"in/x", "x"}}},
      {"entry under a link on the card", {{"onlink/victim.txt", "overwritten"}}},
      {"damaged", {{"ok.txt", "ok"}, {"keep.txt", "damaged bytes"}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh card with the same planted folder.
    fs::remove_all(root);
    fs::create_directories(root / "Dest");
    fs::create_directory_symlink(outside, root / "Dest" / "onlink");
    test::write_file(root / "Dest" / "keep.txt", "keep");
    // The archive sits in the root, outside Dest, so it never counts among Dest's entries.
    test::make_zip(root / "evil.zip", c.items, c.damaged);
    const auto before = outside_state();
    // The path and destination come only from the query; the body is empty.
    const test::CurlReply reply = post("/api/v1/extract?path=evil.zip&dest=Dest", "");
    EXPECT_EQ(reply.status, 500);
    // Only the prefix is fixed. The rest of the message differs per case.
    EXPECT_TRUE(reply.body.starts_with(R"({"error":"Không thể giải nén file ZIP: mục )"))
        << reply.body;
    EXPECT_EQ(outside_state(), before);
    EXPECT_EQ(test::read_file(root / "Dest" / "keep.txt"), "keep");
    // Nothing was unpacked: the card holds what the case planted.
    EXPECT_EQ(tree(root / "Dest").size(), 2u);
    // The same archive uploaded with unzip into the same folder is stored and left packed.
    const test::CurlReply upload = post_file(
        "/api/v1/upload?path=Up&filename=evil.zip&unzip=1&extract_dest=Dest", root / "evil.zip");
    EXPECT_EQ(upload.status, 200);
    EXPECT_NE(upload.body.find(R"("unzipped":false)"), std::string::npos) << upload.body;
    // The refused archive is still stored, as uploads are.
    EXPECT_TRUE(fs::exists(root / "Up" / "evil.zip"));
    EXPECT_EQ(outside_state(), before);
    EXPECT_EQ(tree(root / "Dest").size(), 2u);
  }
}

}  // namespace
}  // namespace lumo

// The runner's command line.
#include "startup/runner_args.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace lumo {
namespace {

// Each case lists the arguments, the expected port and the expected storage root. The default root
// passed in is "DEFAULT" and the default port is 8866, so a case that expects these shows an
// option that was ignored or turned down.
TEST(RunnerArgs, PortAndStorageRootOptions) {
  struct Case {
    std::vector<std::string> args;
    std::uint16_t port;
    std::string root;
  };
  // A port option always takes the next word, even when that word is bad or looks like an option.
  // In {"-p", "--storage-root", "/x"}, "--storage-root" is read as the port text and fails, so
  // "/x" is a stray word and the root stays "DEFAULT". In the last case, "--storage-root" takes
  // "-p" as its value.
  const Case cases[] = {
      {{}, 8866, "DEFAULT"},
      {{"-p", "9000"}, 9000, "DEFAULT"},
      {{"--port", "+9000"}, 9000, "DEFAULT"},
      {{"-p", "0"}, 0, "DEFAULT"},
      {{"-p", "65535"}, 65535, "DEFAULT"},
      {{"-p", "0080"}, 80, "DEFAULT"},
      {{"-p", "65536"}, 8866, "DEFAULT"},
      {{"-p", "70000"}, 8866, "DEFAULT"},
      {{"-p", "-1"}, 8866, "DEFAULT"},
      {{"-p", "12a"}, 8866, "DEFAULT"},
      {{"-p", ""}, 8866, "DEFAULT"},
      {{"-p", "+"}, 8866, "DEFAULT"},
      {{"-p", "++90"}, 8866, "DEFAULT"},
      {{"-p", " 90"}, 8866, "DEFAULT"},
      {{"-p", "99999999999999999999"}, 8866, "DEFAULT"},
      // A bad value is still consumed: it is not read as the next option.
      {{"-p", "--storage-root", "/x"}, 8866, "DEFAULT"},
      {{"-p", "-p", "9001"}, 8866, "DEFAULT"},
      {{"--port", "9000", "-p", "9001"}, 9001, "DEFAULT"},
      {{"-p", "9000", "-p", "bad"}, 9000, "DEFAULT"},
      {{"--storage-root", "/data"}, 8866, "/data"},
      {{"--storage-root", "rel/dir"}, 8866, "rel/dir"},
      {{"--storage-root", ""}, 8866, ""},
      {{"--storage-root", "/a", "--storage-root", "/b"}, 8866, "/b"},
      {{"--storage-root"}, 8866, "DEFAULT"},  // as the last argument: nothing happens
      {{"-p"}, 8866, "DEFAULT"},
      {{"--storage-root", "/a", "-p"}, 8866, "/a"},
      {{"--verbose", "-x", "9000", "-P", "1"}, 8866, "DEFAULT"},
      {{"--port=9000"}, 8866, "DEFAULT"},
      {{"serve", "-p", "1234", "--storage-root", "-p"}, 1234, "-p"},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += "[" + a + "]";
    // Putting each argument in brackets makes empty and space-led arguments visible in a failure
    // trace, for example "[-p][ 90]".
    SCOPED_TRACE(joined);
    RunnerArgs got = parse_runner_args(c.args, "DEFAULT");
    EXPECT_EQ(got.port, c.port);
    EXPECT_EQ(got.storage_root, c.root);
  }
}

// default_storage_root returns the LUMO_SDCARD_ROOT folder only when that folder exists. A path
// that does not exist falls back to ".".
TEST(RunnerArgs, DefaultRootIsTheCardWhenItExists) {
  test::TempDir dir;
  {
    test::ScopedEnv card("LUMO_SDCARD_ROOT", dir.path().string());
    EXPECT_EQ(default_storage_root(), dir.path().string());
  }
  test::ScopedEnv card("LUMO_SDCARD_ROOT", (dir / "missing").string());
  EXPECT_EQ(default_storage_root(), ".");
}

}  // namespace
}  // namespace lumo

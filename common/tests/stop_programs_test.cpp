// The kill line stops exactly the named programs, and its names come from the test seam when set.
#include "stop_programs.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "device_standins.h"
#include "subprocess.h"
#include "test_support.h"

namespace lumo {
namespace {

TEST(StopPrograms, SeamReplacesTheNamesAndDropsAnythingButPlainNames) {
  const std::vector<std::string> defaults = {"lumo-file-runner", "lumo-file-runner64"};
  {
    test::ScopedEnv unset("LUMO_STOP_PROGRAMS", std::nullopt);
    EXPECT_EQ(programs_to_stop(defaults), defaults);
  }
  test::ScopedEnv seam("LUMO_STOP_PROGRAMS", "  one two.x ;reboot $(id) a/b .. three_3 ");
  EXPECT_EQ(programs_to_stop(defaults), (std::vector<std::string>{"one", "two.x", "three_3"}));
  EXPECT_EQ(kill_line({"a", "b-64"}), "killall -9 'a' 'b-64' 2>/dev/null || true");
}

TEST(StopPrograms, KillLineStopsTheNamedProcessOnly) {
  const std::string name = "lumoK" + std::to_string(::getpid());
  test::NamedProcess target(name);
  test::NamedProcess other(name + "x");
  auto r = run_process({"/bin/sh", "-c", kill_line({name, "lumo-test-none"})});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->exit_code, 0);  // "|| true": a name with no process is no failure
  EXPECT_EQ(target.wait_for_exit(std::chrono::seconds(10)), 128 + 9);
  EXPECT_TRUE(other.running());
}

}  // namespace
}  // namespace lumo

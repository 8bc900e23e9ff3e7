// The window is loaded only when one is shown: an instance without a window maps none of the
// toolkit's libraries (nor the crypto library, needed only to check an update offer), and a
// program whose window module is missing says so and runs without a window.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tests/app/program_copy.h"
#include "tests/app/program_instance.h"

namespace ke::test {
namespace {

constexpr int kExitBoundSeconds = 15;

std::string mapped_files(pid_t pid) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::stringstream text;
  text << maps.rdbuf();
  return text.str();
}

class WindowModuleTest : public ProgramCopyTest {};

TEST_F(WindowModuleTest, InstanceWithoutAWindowMapsNoToolkit) {
  // The built program, its module beside it, a display present: automation shows no window.
  Instance app(config_home(), {"/AUTOMATION"}, KESTRUNE_APP, -1, {"DISPLAY=:99"});
  ASSERT_TRUE(app.wait_ready());
  const std::string maps = mapped_files(app.pid());
  ASSERT_NE(maps.find("/kestrune"), std::string::npos);
  for (const char* library : {"libQt6", "kestrune-window", "libcrypto"})
    EXPECT_EQ(maps.find(library), std::string::npos) << library;
  app.signal(SIGTERM);
  EXPECT_EQ(app.wait_exit(kExitBoundSeconds), 0);
}

TEST_F(WindowModuleTest, MissingModuleMeansNoWindowAndSaysWhy) {
  // The copy has no module beside it; the display is never reached.
  Instance app(config_home(), {}, program(), -1, {"DISPLAY=:99"});
  ASSERT_TRUE(app.wait_ready());
  EXPECT_NE(app.err().find("cannot load the window"), std::string::npos) << app.err();
  app.signal(SIGTERM);
  EXPECT_EQ(app.wait_exit(kExitBoundSeconds), 0);
}

}  // namespace
}  // namespace ke::test

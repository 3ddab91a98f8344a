// The window module is called only when its interface is the program's own: a module of
// another build, or of one from before the interface had an identity, is refused with the
// path of the module, before anything of it is called. The identity is made by the build from
// the headers the two share, so that any change of them changes it.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>

#include "support/binary_run.h"

namespace kartomix {
namespace {

using testing::Finished;
using testing::runShell;
using testing::shellQuote;
using testing::TemporaryDirectory;

struct ModuleCase {
  const char* name;
  const char* module;  // the fake module put beside the program as its window module
  bool refused;
};

void PrintTo(const ModuleCase& c, std::ostream* os) {
  *os << c.name;
}

class WindowInterface : public ::testing::TestWithParam<ModuleCase> {};

TEST_P(WindowInterface, OnlyAModuleOfThisBuildIsCalled) {
  const ModuleCase& c = GetParam();
  TemporaryDirectory drive;
  std::filesystem::copy_file(KARTOMIX_BINARY, drive.file("kartomix"));
  std::filesystem::permissions(drive.file("kartomix"), std::filesystem::perms(0755));
  std::filesystem::copy_file(c.module, drive.file("kartomix-window.so"));
  // A desktop named by its driver, so that the module is what decides; no terminal.
  Finished run = runShell("cd " + shellQuote(drive.path()) +
                              " && env -u DISPLAY -u WAYLAND_DISPLAY SDL_VIDEODRIVER=offscreen "
                              "setsid -w ./kartomix --window < /dev/null 2> .stderr",
                          false);
  std::string module = drive.file("kartomix-window.so");
  std::string said = c.refused ? module + " is not the window display of this kartomix"
                               : "cannot open a window: the test's module opens no window";
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(run.output, "");
  EXPECT_EQ(drive.read(".stderr"), "kartomix: --window: " + said + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Modules, WindowInterface,
    ::testing::Values(ModuleCase{"ThisBuild", KARTOMIX_FAKE_WINDOW_THIS_BUILD, false},
                      ModuleCase{"AnotherBuild", KARTOMIX_FAKE_WINDOW_ANOTHER_BUILD, true},
                      ModuleCase{"ThisBuildFollowedByMore", KARTOMIX_FAKE_WINDOW_LONGER, true},
                      ModuleCase{"BeforeTheIdentity", KARTOMIX_FAKE_WINDOW_OLD, true}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// A copy of the headers that the module shares with the program, and of one it does not.
void copyHeaders(const TemporaryDirectory& tree) {
  for (std::string header :
       {"host/api/clock.h", "host/api/display.h", "host/api/frame.h", "host/api/key_event.h",
        "host/api/key_events.h", "host/window/window_entry.h"}) {
    std::filesystem::create_directories(tree.file("src/" + header.substr(0, header.rfind('/'))));
    tree.write("src/" + header,
               testing::readBytes(std::string(KARTOMIX_SOURCE_DIR) + "/src/" + header));
  }
}

// The identity that the build makes of the headers in `tree`, with `compiler`.
std::string identityOf(const TemporaryDirectory& tree, const std::string& compiler = "GNU 12.2.0") {
  Finished made =
      runShell(shellQuote(KARTOMIX_CMAKE) + " -DSOURCE_ROOT=" + shellQuote(tree.file("src")) +
               " -DHEADER=" + shellQuote(tree.file("src/host/window/window_entry.h")) +
               " -DOUTPUT=" + shellQuote(tree.file("identity.h")) + " " +
               shellQuote("-DCOMPILER=" + compiler) + " -P " +
               shellQuote(std::string(KARTOMIX_SOURCE_DIR) + "/cmake/window_interface.cmake"));
  EXPECT_EQ(made.exitCode, 0) << made.output;
  std::string text = tree.read("identity.h");
  std::string define = "#define KARTOMIX_WINDOW_INTERFACE \"";
  size_t at = text.find(define);
  return at == std::string::npos ? text : text.substr(at + define.size(), 64);
}

TEST(WindowIdentity, ChangesWithASharedHeaderOrTheCompilerAndNotWithTheFolder) {
  TemporaryDirectory first;
  TemporaryDirectory second;
  copyHeaders(first);
  copyHeaders(second);
  std::string identity = identityOf(first);
  ASSERT_EQ(identity.size(), 64u) << identity;
  EXPECT_EQ(identity.find_first_not_of("0123456789abcdef"), std::string::npos) << identity;
  EXPECT_EQ(identityOf(second), identity);
  second.write("src/host/api/clock.h", "// not shared with the module\n");
  EXPECT_EQ(identityOf(second), identity);
  EXPECT_NE(identityOf(second, "GNU 13.1.0"), identity);
  // A declaration added beside Frame, as a change of its layout would be.
  second.write("src/host/api/frame.h",
               second.read("src/host/api/frame.h") + "namespace kartomix { struct Frame; }\n");
  EXPECT_NE(identityOf(second), identity);
}

}  // namespace
}  // namespace kartomix

// The boundary rule is kept by the build itself: both of its checks fail on a probe that breaks
// the rule, name the rule and what broke it, and pass a probe that keeps it.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "support/binary_run.h"

namespace kartomix {
namespace {

constexpr std::string_view kRule =
    "kartomix boundary rule: the run-time, app and tools reach the machine only through the host "
    "interfaces (src/host/api)";

using testing::Finished;

// Every run of blanks and line ends as one blank, as the message reads whatever its wrapping.
std::string normalized(std::string_view text) {
  std::string result;
  for (char c : text) {
    bool blank = c == ' ' || c == '\n' || c == '\t';
    if (!blank) {
      result += c;
    } else if (!result.empty() && result.back() != ' ') {
      result += ' ';
    }
  }
  return result;
}

Finished runCheck(const std::vector<std::string>& definitions, std::string_view script) {
  std::string command = testing::shellQuote(KARTOMIX_CMAKE);
  for (const std::string& definition : definitions) {
    command += " " + testing::shellQuote("-D" + definition);
  }
  command += " -P " + testing::shellQuote(std::string(KARTOMIX_SOURCE_DIR) + "/cmake/" +
                                          std::string(script));
  Finished run = testing::runShell(command);
  run.output = normalized(run.output);
  return run;
}

struct ProbeCase {
  const char* name;
  Finished (*check)(const ProbeCase&);
  const char* probe;   // the source for the include check, the object for the symbol check
  const char* folder;  // the folder of the program's code that the source stands for
  std::vector<std::string> named;    // what the failure names; empty: the check passes
  std::vector<std::string> unnamed;  // what it must not name
};

void PrintTo(const ProbeCase& c, std::ostream* os) {
  *os << c.name;
}

Finished includeCheckOf(const std::string& source, const ProbeCase& c) {
  return runCheck({"SOURCE_ROOT=" + std::string(KARTOMIX_SOURCE_DIR) + "/src", "FILES=" + source,
                   "FOLDER=" + std::string(c.folder)},
                  "check_includes.cmake");
}

std::string probeSource(const ProbeCase& c) {
  return std::string(KARTOMIX_SOURCE_DIR) + "/tests/boundary/" + c.probe;
}

Finished includeCheck(const ProbeCase& c) {
  return includeCheckOf(probeSource(c), c);
}

// The probe beside a link to a host implementation, which the compiler would follow.
Finished linkedIncludeCheck(const ProbeCase& c) {
  testing::TemporaryDirectory folder;
  std::filesystem::create_symlink(std::string(KARTOMIX_SOURCE_DIR) + "/src/host/posix/posix_io.h",
                                  folder.file("linked_header.h"));
  folder.write(c.probe, testing::readBytes(probeSource(c)));
  return includeCheckOf(folder.file(c.probe), c);
}

Finished symbolCheck(const ProbeCase& c) {
  return runCheck({"NM=" + std::string(KARTOMIX_NM), "CXXFILT=" + std::string(KARTOMIX_CXXFILT),
                   "CHECKED=" + std::string(c.probe),
                   "PROVIDERS=" + std::string(KARTOMIX_CORE_LIBRARY) + ";" + KARTOMIX_DOS_LIBRARY +
                       ";" + KARTOMIX_CHARSET_LIBRARY},
                  "check_symbols.cmake");
}

class BuildBoundary : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(BuildBoundary, PassesWhatKeepsTheRuleAndFailsWhatBreaksIt) {
  const ProbeCase& c = GetParam();
  Finished run = c.check(c);
  if (c.named.empty()) {
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output, "");
    return;
  }
  EXPECT_NE(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find(kRule), std::string::npos) << run.output;
  for (const std::string& named : c.named) {
    EXPECT_NE(run.output.find(named), std::string::npos) << named << " in\n" << run.output;
  }
  for (const std::string& unnamed : c.unnamed) {
    EXPECT_EQ(run.output.find(unnamed), std::string::npos) << unnamed << " in\n" << run.output;
  }
}

const std::string kPosixIo = "which is src/host/posix/posix_io.h, not the program's own code";

INSTANTIATE_TEST_SUITE_P(
    Probes, BuildBoundary,
    ::testing::Values(
        ProbeCase{"IncludesKeepingTheRule", includeCheck, "clean_probe.cpp", "app", {}, {}},
        ProbeCase{
            "IncludesOfAHostImplementationAndOfPosix",
            includeCheck,
            "host_call_probe.cpp",
            "runtime",
            {"tests/boundary/host_call_probe.cpp:5 includes \"host/posix/posix_io.h\", " + kPosixIo,
             "tests/boundary/host_call_probe.cpp:3 includes <unistd.h>"},
            {}},
        ProbeCase{"IncludesOfTheStandardLibraryAlone",
                  includeCheck,
                  "posix_call_probe.cpp",
                  "runtime",
                  {},
                  {}},
        ProbeCase{"IncludeClimbingIntoTheTerminal",
                  includeCheck,
                  "climbing_include_probe.cpp",
                  "dos",
                  {"tests/boundary/climbing_include_probe.cpp:3 includes "
                   "\"dos/../host/terminal/legacy_key_bytes.h\", which climbs with .."},
                  {}},
        // The include that climbed is named, not what the climb reached.
        ProbeCase{"IncludeClimbingIntoAHostImplementation",
                  includeCheck,
                  "climbing_host_include_probe.cpp",
                  "runtime",
                  {"tests/boundary/climbing_host_include_probe.cpp:3 includes "
                   "\"dos/../host/posix/posix_io.h\", which climbs with .."},
                  {"posix_io.h:", "<cerrno>"}},
        ProbeCase{"IncludeThroughALinkToAHostImplementation",
                  linkedIncludeCheck,
                  "linked_include_probe.cpp",
                  "runtime",
                  {"/linked_include_probe.cpp:3 includes \"linked_header.h\", " + kPosixIo},
                  {}},
        ProbeCase{
            "IncludeOfAFolderAbove",
            includeCheck,
            "upward_include_probe.cpp",
            "dos",
            {"tests/boundary/upward_include_probe.cpp:3 includes \"app/kartomix.h\", a "
             "header of app/, but dos/ includes only dos/, charset/, host/api/ and the standard "
             "library"},
            {}},
        // The same include kept by a folder above, and followed: app/kartomix.h is checked by
        // the rule of app/.
        ProbeCase{
            "IncludeOfAFolderBelow", includeCheck, "upward_include_probe.cpp", "tools", {}, {}},
        ProbeCase{"IncludesHiddenFromAReaderOfLines",
                  includeCheck,
                  "hidden_include_probe.cpp",
                  "runtime",
                  // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one message in two pieces
                  {"hidden_include_probe.cpp:5 has `#include KARTOMIX_HIDDEN_HEADER`, which is not "
                   "a plain #include",
                   "hidden_include_probe.cpp:6 includes <unistd.h>",
                   "hidden_include_probe.cpp:7 includes <fcntl.h>",
                   "hidden_include_probe.cpp:8 has `#include_next <sys/stat.h>`",
                   "hidden_include_probe.cpp:9 has `#inc\\`",
                   "hidden_include_probe.cpp:11 includes <sys/types.h>"},
                  {}},
        ProbeCase{"IncludeAfterAByteOrderMark",
                  includeCheck,
                  "marked_include_probe.cpp",
                  "runtime",
                  {"tests/boundary/marked_include_probe.cpp:1 includes <unistd.h>"},
                  {}},
        ProbeCase{"CallsKeepingTheRule", symbolCheck, KARTOMIX_CLEAN_PROBE_OBJECT, "", {}, {}},
        ProbeCase{"CallOfAHostImplementation",
                  symbolCheck,
                  KARTOMIX_HOST_CALL_PROBE_OBJECT,
                  "",
                  {"host_call_probe.cpp.o calls kartomix::writeAll("},
                  {}},
        // Declared by the probe itself: what no include check can see, the symbols show.
        ProbeCase{"CallsOfPosixAndOfTheCLibrary",
                  symbolCheck,
                  KARTOMIX_POSIX_CALL_PROBE_OBJECT,
                  "",
                  {"posix_call_probe.cpp.o calls write ", "printf"},
                  {}},
        ProbeCase{"WeakReferencesToPosixAndTheCLibrary",
                  symbolCheck,
                  KARTOMIX_WEAK_CALL_PROBE_OBJECT,
                  "",
                  {"weak_call_probe.cpp.o calls write ", "weak_call_probe.cpp.o calls environ "},
                  {}},
        ProbeCase{"CallOfAFunctionOfNoNamespaceOfTheProgram",
                  symbolCheck,
                  KARTOMIX_FOREIGN_CALL_PROBE_OBJECT,
                  "",
                  {"foreign_call_probe.cpp.o calls hostWrite(int)"},
                  {}}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// The rule's table is written once, in the include check; src/README.md shows it as it is.
TEST(BuildBoundaryTable, IsTheOneTheReadmeShows) {
  Finished table = runCheck({"PRINT_TABLE=ON"}, "check_includes.cmake");
  ASSERT_EQ(table.exitCode, 0) << table.output;
  ASSERT_NE(table.output.find("| `dos/` | `dos/`, `charset/`, `host/api/` |"), std::string::npos)
      << table.output;
  std::string readme =
      normalized(testing::readBytes(std::string(KARTOMIX_SOURCE_DIR) + "/src/README.md"));
  EXPECT_NE(readme.find(table.output), std::string::npos) << table.output;
}

}  // namespace
}  // namespace kartomix

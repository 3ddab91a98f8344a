// The boundary rule is kept by the build itself: both of its checks fail on a probe that breaks
// the rule, name the rule and what broke it, and pass a probe that keeps it.
#include <gtest/gtest.h>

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

Finished includeCheck(std::string_view probe) {
  std::string source = std::string(KARTOMIX_SOURCE_DIR) + "/tests/boundary/" + std::string(probe);
  return runCheck({"SOURCE_ROOT=" + std::string(KARTOMIX_SOURCE_DIR) + "/src", "FILES=" + source},
                  "check_includes.cmake");
}

Finished symbolCheck(std::string_view object) {
  return runCheck({"NM=" + std::string(KARTOMIX_NM), "CXXFILT=" + std::string(KARTOMIX_CXXFILT),
                   "CHECKED=" + std::string(object),
                   "PROVIDERS=" + std::string(KARTOMIX_CORE_LIBRARY) + ";" + KARTOMIX_DOS_LIBRARY +
                       ";" + KARTOMIX_CHARSET_LIBRARY},
                  "check_symbols.cmake");
}

struct ProbeCase {
  const char* name;
  Finished (*check)(std::string_view);
  const char* probe;  // the source for the include check, the object for the symbol check
  std::vector<std::string> named;  // what the failure names; empty: the check passes
};

void PrintTo(const ProbeCase& c, std::ostream* os) {
  *os << c.name;
}

class BuildBoundary : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(BuildBoundary, PassesWhatKeepsTheRuleAndFailsWhatBreaksIt) {
  const ProbeCase& c = GetParam();
  Finished run = c.check(c.probe);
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
}

INSTANTIATE_TEST_SUITE_P(
    Probes, BuildBoundary,
    ::testing::Values(
        ProbeCase{"IncludesKeepingTheRule", includeCheck, "clean_probe.cpp", {}},
        ProbeCase{"IncludesOfAHostImplementationAndOfPosix",
                  includeCheck,
                  "host_call_probe.cpp",
                  {"tests/boundary/host_call_probe.cpp includes \"host/posix/posix_io.h\"",
                   "tests/boundary/host_call_probe.cpp includes <unistd.h>"}},
        ProbeCase{"IncludesOfTheStandardLibraryAlone", includeCheck, "posix_call_probe.cpp", {}},
        ProbeCase{"CallsKeepingTheRule", symbolCheck, KARTOMIX_CLEAN_PROBE_OBJECT, {}},
        ProbeCase{"CallOfAHostImplementation",
                  symbolCheck,
                  KARTOMIX_HOST_CALL_PROBE_OBJECT,
                  {"host_call_probe.cpp.o calls kartomix::writeAll("}},
        // Declared by the probe itself: what no include check can see, the symbols show.
        ProbeCase{"CallsOfPosixAndOfTheCLibrary",
                  symbolCheck,
                  KARTOMIX_POSIX_CALL_PROBE_OBJECT,
                  {"posix_call_probe.cpp.o calls write ", "printf"}}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

}  // namespace
}  // namespace kartomix

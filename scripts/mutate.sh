#!/bin/sh
# Mutation check: each row of the table below changes one piece of the program's logic in a
# scratch copy of the tree; the copy is rebuilt and the tests that should notice are run. A
# mutant that those tests let through is a survivor; a row whose text is not found exactly
# once in its file is stale. Prints both and fails when there is either.
#   scripts/mutate.sh [-j WORKERS] [NAME...]   the rows whose names hold one of NAME, or all
#   KARTOMIX_MUTATE_DIR  where the scratch copies and their builds stay (build-mutate/), so
#                        that the next run rebuilds only what changed
#   KARTOMIX_CMAKE_ARGS  more options for cmake, as for scripts/test.sh
# Each copy has its own build folder and takes one mutant at a time; the copies work side by
# side, nproc/4 of them unless -j says otherwise.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
exec python3 - "$root" "$@" <<'PYTHON'
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import threading
import time

# name, file, text to find (exactly once), replacement, ctest regex of the tests that catch it,
# and for a mutant that no test can tell apart, why it is equivalent.
SHORT = r"ShortNames\.|DosPattern|BuiltInShell|BinaryFilesTest\.AnAlias"
CONFINED = r"ConfinedDrive|OutsideTheDrive|BinaryFilesTest"
FILES = r"PosixFileSystemTest|ErrnoTable|BinaryFilesTest|ConfinedDrive|FailingCloses|OutsideTheDrive"
HEADER = r"HeaderTool|DriveC"
CHECKSUM = r"CheckSumTool"
TICKS = r"TickAt|WaitTicks|WaitForKey|MonitorTest|LeavingAWait"
ECHO = r"PrinterEcho|PrinterTest|ConsoleTest|MonitorTest"
EXITS = r"ExitStatus|ProgramEndTest|FatalReport|ErrorMessages|Launcher"
HIDDEN = r"InvisibleText|TerminalDisplayTest|DisplayOnVterm|HiddenText"
WHOLE = r"Launcher|OutputFileFailures"
ERRORS = r"ExitStatus|ProgramEndTest|FatalReport|ErrorMessages|BinaryFilesTest|DriveC|Faults"

def row(name, path, find, replace, tests, equivalent=None):
    return dict(name=name, path=path, find=find, replace=replace, tests=tests,
                equivalent=equivalent)

SN = "src/dos/short_names.cpp"
CO = "src/host/posix/confined_open.cpp"
FS = "src/host/posix/posix_file_system.cpp"
FE = "src/host/posix/folder_entries.cpp"
EC = "src/host/posix/errno_conditions.cpp"
WF = "src/host/posix/whole_file.cpp"
KM = "src/runtime/keyboard_monitor.cpp"
LE = "src/runtime/line_editor"
MUTANTS = [
    # Short names, aliases and patterns.
    row("alias-underscore-per-byte", SN, "if (c == '.' || c == ' ' || (byte & 0xC0) == 0x80) continue;",
        "if (c == '.' || c == ' ') continue;", SHORT),
    row("del-is-a-short-name-character", SN, "return c > ' ' && c < 127 && ",
        "return c > ' ' && ", SHORT),
    row("barred-plus-allowed", SN, 'kBarredInShortNames = "\\"*+,', 'kBarredInShortNames = "\\"*,',
        SHORT),
    row("hash-offset-basis", "src/dos/short_names.h", "kBasis = 14695981039346656037ULL;",
        "kBasis = 14695981039346656036ULL;", SHORT),
    row("hash-prime", SN, "kHashPrime = 1099511628211ULL;", "kHashPrime = 1099511628213ULL;", SHORT),
    row("hash-not-folded", SN, "    hash *= kHashPrime;\n  }\n  return hash ^ (hash >> 32);",
        "    hash *= kHashPrime;\n  }\n  return hash;", SHORT),
    row("shared-start-hash-not-folded", SN,
        "  uint64_t hash = states_[text.size()];\n  return hash ^ (hash >> 32);",
        "  uint64_t hash = states_[text.size()];\n  return hash;", SHORT),
    row("hash-digits-with-i", SN, '"0123456789ABCDEFGHJKLMNPQRSTUVWXYZ"',
        '"0123456789ABCDEFGHIJKLMNPQRSTUVWXYZ"', SHORT),
    row("hash-one-digit-short", SN, "constexpr size_t kHashLength = 4;",
        "constexpr size_t kHashLength = 3;", SHORT),
    row("alias-stem-one-longer", SN, "constexpr size_t kAliasStemLength = 8 - 1 - kHashLength;",
        "constexpr size_t kAliasStemLength = 8 - kHashLength;", SHORT),
    row("extension-of-four", SN, "constexpr size_t kExtensionLength = 3;",
        "constexpr size_t kExtensionLength = 4;", SHORT),
    row("collision-found", SN, "return answering == 1 ? Result::Found : Result::Ambiguous;",
        "return Result::Found;", SHORT),
    row("exact-name-beats-an-alias", SN,
        "if (!exact_.empty()) return answeringByAlias_ == 0 ? Result::Found : Result::Ambiguous;",
        "if (!exact_.empty()) return Result::Found;", SHORT),
    row("own-short-name-with-z", SN, "[](char c) { return c >= 'a' && c <= 'z'; }",
        "[](char c) { return c >= 'a' && c < 'z'; }", SHORT),
    row("star-fills-blanks", SN, "field.end(), '?');", "field.end(), ' ');", SHORT),
    # The confinement below drive C:, by the kernel and by the walk.
    row("walk-link-limit-400", CO, "constexpr int kMostLinks = 40;",
        "constexpr int kMostLinks = 400;", CONFINED),
    row("walk-follows-a-link-with-o-excl", CO,
        "      if (last && (flags & O_CREAT) != 0 && (flags & O_EXCL) != 0) {\n"
        "        errno = EEXIST;\n        return -1;\n      }\n", "", CONFINED),
    row("walk-follows-absolute-links", CO, "if (target.empty() || target.front() == '/') {",
        "if (target.empty()) {", CONFINED),
    row("kernel-without-beneath", CO, "how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;",
        "how.resolve = RESOLVE_NO_MAGICLINKS;", CONFINED),
    row("kernel-magic-links", CO, "how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;",
        "how.resolve = RESOLVE_BENEATH;", CONFINED,
        equivalent="a magic link is reached only through /proc, and RESOLVE_BENEATH keeps every"
        " path of a drive below its own folder, so no path of a drive can reach one"),
    row("kernel-no-walk-when-too-long", CO,
        "if (fd >= 0 || errno != ENAMETOOLONG) return UniqueFd(fd);", "return UniqueFd(fd);", CONFINED,
        equivalent="a path of PATH_MAX or more goes to the walk before the kernel is asked, and"
        " below that the kernel says ENAMETOOLONG only for a part longer than NAME_MAX, which"
        " the walk refuses with the same error"),
    row("walk-last-part-followed", CO,
        "if (last) return retryingOpenat(here, part.c_str(), flags | O_NOFOLLOW, mode);",
        "if (last) return retryingOpenat(here, part.c_str(), flags, mode);", CONFINED,
        equivalent="the part was just looked at and is no link; only a link renamed into its"
        " place between the walk's look and its open could tell, a moment no test can stop the"
        " walk at; the drive creates with O_EXCL, which never follows a last link, and the"
        " check after every other open (the descriptor's device and inode against the look's)"
        " closes and refuses what such a link led to"),
    # The file system: names, refusals, the errno table, the sync and the checks after open.
    row("capitals-before-the-exact-spelling", FE,
        "    if (lookAt(std::string(part))) return lookup;\n"
        "    if (capitals(part) != part && lookAt(capitals(part))) return lookup;",
        "    if (capitals(part) != part && lookAt(capitals(part))) return lookup;\n"
        "    if (lookAt(std::string(part))) return lookup;", FILES + "|DriveC"),
    row("unlisted-capitals-first", FE,
        "{std::string(part), capitals(part), smallLetters(part)}",
        "{capitals(part), std::string(part), smallLetters(part)}", "DriveC"),
    row("no-fdatasync-at-close", FS,
        "if (written_.erase(handle) != 0 && retryOnInterrupt([&] { return fdatasync(handle); }) != 0)",
        "if (written_.erase(handle) != 0 && false)", HEADER),
    row("no-folder-sync-after-create", FS,
        "  if (!syncFolder(resolved.folderFd(), handle.get()))\n"
        "    return conditionOfErrno(errno, FileOperation::Close);\n", "", HEADER),
    row("no-check-after-open", FS,
        "if (fstat(handle.get(), &after) != 0 || !S_ISREG(after.st_mode) ||\n"
        "      after.st_dev != before.st_dev || after.st_ino != before.st_ino)",
        "if (fstat(handle.get(), &after) != 0)", FILES),
    row("link-to-a-device-opened", FS,
        "if (fstat(probe.get(), &before) != 0 || !S_ISREG(before.st_mode))",
        "if (fstat(probe.get(), &before) != 0)", FILES),
    row("errno-erofs-write", EC,
        "{EROFS,        C::AccessRefused,    C::WriteProtected,   C::Other,            C::WriteProtected,",
        "{EROFS,        C::AccessRefused,    C::WriteProtected,   C::Other,            C::AccessRefused,",
        FILES),
    row("errno-enospc-create", EC, "{ENOSPC,       C::Other,            C::DirectoryFull,",
        "{ENOSPC,       C::Other,            C::DiskFull,", FILES),
    row("errno-emfile-open", EC, "{EMFILE,       C::TooManyOpenFiles,",
        "{EMFILE,       C::Other,", FILES),
    row("errno-eisdir-open", EC, "{EISDIR,       C::AccessRefused,",
        "{EISDIR,       C::NoSuchFile,", FILES),
    row("folder-refusal-not-named", FE,
        "  if (error == EACCES || error == EPERM) return FileCondition::AccessRefused;\n", "",
        FILES + "|DriveC"),
    row("loop-is-a-refusal", FS,
        "if (error == ELOOP || error == ENOTDIR) return FileCondition::NoSuchFile;",
        "if (error == ENOTDIR) return FileCondition::NoSuchFile;", FILES),
    row("bytes-free-in-blocks", FS, "return static_cast<uint64_t>(volume.f_bavail) * volume.f_frsize;",
        "return static_cast<uint64_t>(volume.f_bavail);",
        "PosixFileSystemTest|BuiltInShell|PageDriveTest"),
    row("free-bytes-column-narrower", "src/dos/builtin_shell.cpp",
        'File(s) %10" PRIu64', 'File(s) %9" PRIu64', "BuiltInShell"),
    # Whole files (the screen dump and the picture): the checks and the sync.
    row("whole-file-no-fsync", WF,
        "if (error == 0 && retryOnInterrupt([&] { return fsync(fd.get()); }) != 0) error = errno;", "",
        WHOLE),
    row("whole-file-not-through-stdout", WF,
        "if (exists && fstat(fd, &stream) == 0 && stream.st_dev == found.st_dev &&",
        "if (false && fstat(fd, &stream) == 0 && stream.st_dev == found.st_dev &&", WHOLE),
    row("whole-file-replaces-an-unwritable-file", WF,
        "  if (exists && access(target.c_str(), W_OK) != 0) return errno;\n", "", WHOLE),
    row("whole-file-close-error-lost", WF, "  if (error == 0) error = closed;\n",
        "  (void)closed;\n", WHOLE),
    # The header tool's field and the checksum tool's good lengths.
    row("title-position-before", "src/tools/header_tool.cpp",
        "constexpr int32_t kTitleFirstPosition = 0x134 + 1;",
        "constexpr int32_t kTitleFirstPosition = 0x134;",
        HEADER),
    row("title-position-after", "src/tools/header_tool.cpp",
        "constexpr int32_t kTitleFirstPosition = 0x134 + 1;",
        "constexpr int32_t kTitleFirstPosition = 0x134 + 2;",
        HEADER),
    row("title-length-15", "src/tools/header_tool.cpp", "constexpr size_t kTitleLength = 16;",
        "constexpr size_t kTitleLength = 15;", HEADER),
    row("title-spills-past-the-field", "src/tools/header_tool.cpp",
        "std::string_view(newTitle).substr(0, kTitleLength)", "std::string_view(newTitle)", HEADER),
    row("blank-title-written", "src/tools/header_tool.cpp", 'if (newTitle != "") {',
        "if (true) {", HEADER,
        equivalent="the file service returns at once for no bytes to a file that is open, as the"
        " ROM is by then, after the checks that the read at the same position passed; the one"
        " more statement check comes at the same moment as the one before it and finds nothing"
        " new; the test of a blank title holds the ROM unchanged"),
    row("good-length-38788", "src/tools/checksum_tool.cpp", "32768, 38788, 131072}",
        "32768, 38789, 131072}", CHECKSUM),
    row("good-length-131072", "src/tools/checksum_tool.cpp", "32768, 38788, 131072}",
        "32768, 38788, 131071}", CHECKSUM),
    row("good-length-32768", "src/tools/checksum_tool.cpp", "524288, 32768, 38788",
        "524288, 32767, 38788", CHECKSUM),
    row("good-length-at-least", "src/tools/checksum_tool.cpp",
        "good = good || length == goodLength;", "good = good || length >= goodLength;", CHECKSUM),
    # The ticks of the system timer, and the keyboard queue.
    row("ticks-without-the-fifths", KM, "return 18 * n + fifth;", "return 18 * n + 0 * fifth;", TICKS),
    row("ticks-fifth-rounded-down", KM, "(n % 5 >= 3 ? 1 : 0)", "(n % 5 >= 2 ? 1 : 0)", TICKS),
    row("timer-frequency", KM, "constexpr __int128 kTimerHz = 1193182;",
        "constexpr __int128 kTimerHz = 1193180;", TICKS),
    row("tick-divisor", KM, "constexpr __int128 kTickDivisor = 65536;",
        "constexpr __int128 kTickDivisor = 65535;", TICKS),
    row("deadline-rounded-down", KM, "(endTick * kTickDivisor * kNsPerSecond + kTimerHz - 1) / kTimerHz",
        "(endTick * kTickDivisor * kNsPerSecond) / kTimerHz", TICKS),
    row("longest-timed-wait", KM, "constexpr int32_t kLongestTimedWait = 131071;",
        "constexpr int32_t kLongestTimedWait = 131072;", TICKS),
    row("type-ahead-one-more", KM, "if (queue_.size() >= kTypeAhead) {",
        "if (queue_.size() > kTypeAhead) {", "MonitorTest"),
    row("type-ahead-smaller", "src/runtime/keyboard_monitor.h",
        "static constexpr size_t kTypeAhead = 4096;", "static constexpr size_t kTypeAhead = 4095;",
        "MonitorTest"),
    row("bell-at-every-dropped-key", KM, "if (!dropping_) console_.bell();", "console_.bell();",
        "MonitorTest"),
    row("pump-looks-although-keys-wait", KM, "if (timeout.count() == 0 && !queue_.empty()) return;",
        "", TICKS + "|RealShellCommand"),
    # The printer echo.
    row("printer-echo-never-off", KM,
        "printerEchoRequest_ = !printerEchoRequest_;", "printerEchoRequest_ = true;", ECHO),
    row("printer-line-without-return", "src/runtime/console.cpp",
        "if (!printer_.print('\\r') || !printer_.print('\\n'))", "if (!printer_.print('\\n'))", ECHO),
    row("printer-wraps-a-column-early", "src/runtime/console.cpp",
        "    if (column > kColumns) {\n      echoToPrinter('\\n');",
        "    if (column >= kColumns) {\n      echoToPrinter('\\n');", ECHO),
    row("printer-echo-off-without-flush", "src/runtime/console.cpp",
        "if (printerEcho_ && !on) printer_.flush();", "", ECHO),
    # Error numbers and exit statuses.
    row("error-file-not-found", "src/runtime/errors.h", "FileNotFound = 53,", "FileNotFound = 54,",
        ERRORS),
    row("error-path-not-found", "src/runtime/errors.h", "PathNotFound = 76,", "PathNotFound = 77,",
        ERRORS),
    row("error-too-many-files", "src/runtime/errors.h", "TooManyFiles = 67,",
        "TooManyFiles = 66,", ERRORS),
    row("exit-status-of-an-unnamed-error", "src/runtime/program_end.cpp",
        "return ownText && value > 0 && value < 256 ? value : 255;",
        "return (ownText || value > 0) && value > 0 && value < 256 ? value : 255;", EXITS),
    row("exit-status-above-255", "src/runtime/program_end.cpp",
        "return ownText && value > 0 && value < 256 ? value : 255;",
        "return ownText && value > 0 ? value : 255;", EXITS),
    row("exit-status-of-break", "src/runtime/program_end.h",
        "inline constexpr int kBreakExitStatus = 130;", "inline constexpr int kBreakExitStatus = 131;",
        EXITS + "|Break|SignalEnd"),
    row("exit-status-of-a-usage-error", "src/host/launcher/launch_options.cpp",
        "constexpr int kUsageError = 2;", "constexpr int kUsageError = 1;", "Launcher"),
    row("exit-status-of-a-host-option", "src/host/launcher/launch_options.cpp",
        "constexpr int kHostOptionFailed = 2;", "constexpr int kHostOptionFailed = 1;", "Launcher"),
    row("exit-status-of-an-output-file", "src/host/launcher/linux_host.cpp",
        "constexpr int kOutputFileFailed = 2;", "constexpr int kOutputFileFailed = 1;", "Launcher"),
    row("exit-status-of-no-program", "src/host/posix/posix_processes.cpp", "  _exit(127);",
        "  _exit(126);", r"PosixProcessesTest|ShellCommand|RealShellCommand",
        equivalent="the child exits so only after it has written its errno to the report pipe,"
        " whose read end the parent holds; the parent takes the failure from that errno and"
        " reaps the child without looking at its status"),
    # Text in the colour of its background.
    row("hidden-text-shown", "src/host/terminal/terminal_display.cpp",
        "if (shown.fg != shown.bg) return shown;", "return shown;", HIDDEN),
    # Lengths the input and the shell keep to.
    row("shell-command-one-longer", "src/runtime/shell_command.cpp",
        "if (commandText.size() > kMaxShellCommandLength)",
        "if (commandText.size() > kMaxShellCommandLength + 1)", r"ShellCommand"),
    row("line-of-256", LE + ".h", "constexpr size_t kMaxLineLength = 255;",
        "constexpr size_t kMaxLineLength = 256;", r"LineInputTest|LineEditor|CommandInput"),
    row("groups-of-15", LE + ".h", "constexpr size_t kGroupSize = 16;",
        "constexpr size_t kGroupSize = 15;", r"LineInputTest|LineEditor|CommandInput"),
    row("group-of-17", LE + ".cpp", "if (group_.size() < kGroupSize) return Step::Waiting;",
        "if (group_.size() <= kGroupSize) return Step::Waiting;", r"LineInputTest|LineEditor"),
    row("line-of-254", LE + ".cpp", "if (newLength > kMaxLineLength) {",
        "if (newLength >= kMaxLineLength) {", r"LineInputTest|LineEditor|CommandInput"),
    row("soft-key-one-longer", "src/runtime/keyboard.h", "constexpr size_t kSoftKeyLength = 15;",
        "constexpr size_t kSoftKeyLength = 16;", r"LineInputTest|LineEditor|CommandInput|KeyTable"),
]

root = sys.argv[1]
args = sys.argv[2:]
cores = len(os.sched_getaffinity(0))  # as nproc: the cores this run may use (taskset)
workers = max(1, cores // 4)
if len(args) >= 2 and args[0] == "-j":
    workers = max(1, int(args[1]))
    args = args[2:]
wanted = [m for m in MUTANTS if not args or any(a in m["name"] for a in args)]
jobs = max(1, cores // workers)
scratch = os.path.abspath(os.environ.get("KARTOMIX_MUTATE_DIR", os.path.join(root, "build-mutate")))
cmake_args = os.environ.get("KARTOMIX_CMAKE_ARGS", "").split()
lock = threading.Lock()
started = time.monotonic()

def say(text):
    with lock:
        print(text, flush=True)

def run(command, cwd, log):
    with open(log, "ab") as out:
        out.write(("$ " + " ".join(command) + "\n").encode())
        out.flush()
        return subprocess.run(command, cwd=cwd, stdout=out, stderr=subprocess.STDOUT,
                              stdin=subprocess.DEVNULL).returncode

# The rows that no longer fit the tree: the text is not there, or not there once.
sources = {}
stale = []
for m in wanted:
    path = os.path.join(root, m["path"])
    if path not in sources:
        sources[path] = open(path, encoding="utf-8").read() if os.path.exists(path) else None
    text = sources[path]
    count = 0 if text is None else text.count(m["find"])
    if count != 1:
        stale.append((m, count))
runnable = [m for m in wanted if m not in [s[0] for s in stale] and not m["equivalent"]]

# The tree as it is in the worktree, changes not yet committed included.
listed = subprocess.run(["git", "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                        cwd=root, check=True, capture_output=True).stdout.decode().split("\0")
files = [f for f in listed if f and os.path.isfile(os.path.join(root, f))]

def sync(copy):
    # Only what differs is copied, so that the copy's build sees only real changes.
    for name in files:
        source = os.path.join(root, name)
        target = os.path.join(copy, name)
        with open(source, "rb") as f:
            data = f.read()
        if os.path.exists(target) and not os.path.islink(target):
            with open(target, "rb") as f:
                if f.read() == data:
                    continue
        os.makedirs(os.path.dirname(target), exist_ok=True)
        if os.path.islink(source):
            if os.path.lexists(target):
                os.remove(target)
            os.symlink(os.readlink(source), target)
            continue
        shutil.copy2(source, target)
        os.utime(target)

def prepare(index):
    copy = os.path.join(scratch, "copy%d" % index)
    build = os.path.join(copy, "build")
    log = os.path.join(scratch, "copy%d.log" % index)
    os.makedirs(copy, exist_ok=True)
    open(log, "w").close()
    sync(copy)
    if run(["cmake", "-S", copy, "-B", build, "-G", "Ninja", "-DKARTOMIX_TESTS=ON",
            "-DKARTOMIX_WERROR=ON"] + cmake_args, copy, log) != 0:
        raise RuntimeError("the configuration of %s failed (see %s)" % (copy, log))
    if run(["cmake", "--build", build, "-j", str(jobs)], copy, log) != 0:
        raise RuntimeError("the unchanged tree does not build in %s (see %s)" % (copy, log))
    return copy

count = min(workers, max(1, len(runnable)))
say("kartomix: %d mutants (%d stale, %d equivalent), %d copies in %s, %d jobs each"
    % (len(wanted), len(stale), sum(1 for m in wanted if m["equivalent"]), count, scratch, jobs))
with concurrent.futures.ThreadPoolExecutor(count) as pool:
    copies = list(pool.map(prepare, range(count)))
say("kartomix: copies built in %d s" % (time.monotonic() - started))

# The tests of every row pass on the unchanged tree, else a failure would prove nothing.
union = "|".join(sorted({part for m in runnable for part in m["tests"].split("|")}))
baseline_log = os.path.join(scratch, "baseline.log")
open(baseline_log, "w").close()
if runnable and run(["ctest", "--test-dir", os.path.join(copies[0], "build"), "-R", union,
                     "-j", str(cores), "--no-tests=error", "--output-on-failure"],
                    copies[0], baseline_log) != 0:
    say("kartomix: the tests fail on the unchanged tree (see %s)" % baseline_log)
    sys.exit(2)
for m in runnable:
    listing = subprocess.run(["ctest", "--test-dir", os.path.join(copies[0], "build"), "-N", "-R",
                              m["tests"]], capture_output=True, text=True).stdout
    if not re.search(r"Total Tests: [1-9]", listing):
        stale.append((m, "no test matches " + m["tests"]))
runnable = [m for m in runnable if m not in [s[0] for s in stale]]

free = list(copies)
results = []

def attempt(m):
    with lock:
        copy = free.pop()
    log = os.path.join(scratch, "mutant-%s.log" % m["name"])
    open(log, "w").close()
    path = os.path.join(copy, m["path"])
    original = open(path, encoding="utf-8").read()
    began = time.monotonic()
    try:
        with open(path, "w", encoding="utf-8") as f:
            f.write(original.replace(m["find"], m["replace"], 1))
        build = os.path.join(copy, "build")
        if run(["cmake", "--build", build, "-j", str(jobs)], copy, log) != 0:
            outcome = "not built"
        elif run(["ctest", "--test-dir", build, "-R", m["tests"], "-j", str(jobs),
                  "--no-tests=error", "--stop-on-failure"], copy, log) != 0:
            outcome = "killed"
        else:
            outcome = "survived"
    finally:
        with open(path, "w", encoding="utf-8") as f:
            f.write(original)
        with lock:
            free.append(copy)
    say("  %-42s %-9s %4d s" % (m["name"], outcome, time.monotonic() - began))
    return m, outcome, log

with concurrent.futures.ThreadPoolExecutor(count) as pool:
    results = list(pool.map(attempt, runnable))
# The copies end as the tree is, so that the next run starts from a build of it.
for copy in copies:
    subprocess.run(["cmake", "--build", os.path.join(copy, "build"), "-j", str(jobs)],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

survivors = [(m, log) for m, outcome, log in results if outcome == "survived"]
unbuilt = [(m, log) for m, outcome, log in results if outcome == "not built"]
killed = sum(1 for _, outcome, _ in results if outcome == "killed")
print()
print("kartomix: %d of %d mutants killed in %d s" % (killed, len(results), time.monotonic() - started))
for m in wanted:
    if m["equivalent"]:
        print("equivalent: %s (%s): %s" % (m["name"], m["path"], m["equivalent"]))
for m, log in survivors:
    print("SURVIVED: %s (%s), tests %s; see %s" % (m["name"], m["path"], m["tests"], log))
for m, log in unbuilt:
    print("NOT BUILT: %s (%s); see %s" % (m["name"], m["path"], log))
for m, count in stale:
    print("STALE: %s (%s): %s" % (m["name"], m["path"],
          count if isinstance(count, str) else "the text is found %d times" % count))
sys.exit(1 if survivors or unbuilt or stale else 0)
PYTHON

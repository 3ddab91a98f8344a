/*
 * Makes and inspects real files, processes and mounts through the file system, system calls and
 * /proc. Set-up helpers throw std::runtime_error on failure, while the mount and seccomp helpers
 * return false so that a test can tell the machine does not allow them. Those change the calling
 * process for good, so they belong in a body given to inChild(), which forks and brings the result
 * back as text over a pipe. The process queries all rest on processStat(), whose line statFields()
 * splits.
 */
#include "support/file_fixtures.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace kartomix::testing {

TempDirectory::TempDirectory() {
  std::string pattern = "/tmp/kartomix-files-XXXXXX";
  // mkdtemp writes the chosen name over the X characters, so the pattern must be a writable string
  // and holds the real path afterwards.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
  // Reachable by the unprivileged user of the permission tests.
  chmod(path_.c_str(), 0777);
}

TempDirectory::~TempDirectory() {
  std::error_code ignored;
  // Tests take permissions away; give them back so everything can go.
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // This runs before the increment that descends into the folder, so a folder made unreadable
    // opens in time. Links are left out because chmod follows them and would change a target that
    // may lie outside.
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) chmod(it->path().c_str(), 0777);
  }
  chmod(path_.c_str(), 0777);
  std::filesystem::remove_all(path_, ignored);
}

void writeBytes(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream bytes;
  // For an empty file this sets the failbit of `bytes`, but str() does not look at it and returns
  // an empty string.
  bytes << in.rdbuf();
  return bytes.str();
}

bool pathExists(const std::string& path) {
  struct stat status {};
  // lstat looks at a link itself, so a link whose target is missing still counts as existing.
  return lstat(path.c_str(), &status) == 0;
}

void makeDirectory(const std::string& path) {
  if (mkdir(path.c_str(), 0777) != 0) throw std::runtime_error("cannot make " + path);
  // mkdir subtracts the umask from the mode, for example 0777 to 0755 under 022; chmod does not.
  chmod(path.c_str(), 0777);
}

NestedFolders::NestedFolders(std::string top, std::string name, int levels)
    : top_(std::move(top)), name_(std::move(name)) {
  for (int level = 0; level < levels; ++level) {
    // Opening depth `level` makes the folder one deeper: with 3 levels, depths 0, 1 and 2 are
    // opened to make 1, 2 and 3.
    int folder = open(level);
    bool made = folder >= 0 && mkdirat(folder, name_.c_str(), 0777) == 0;
    if (folder >= 0) close(folder);
    if (!made) throw std::runtime_error("cannot make level " + std::to_string(level + 1));
  }
}

int NestedFolders::open(int level) const {
  int folder = ::open(top_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int i = 0; i < level && folder >= 0; ++i) {
    // Each step names one folder relative to its parent, so path length never grows with depth.
    // The parent is closed only after its child is open, and a failed step leaves -1, which ends
    // the loop.
    int next = openat(folder, name_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(folder);
    folder = next;
  }
  if (folder < 0) throw std::runtime_error("cannot reach level " + std::to_string(level));
  return folder;
}

void NestedFolders::write(int level, const std::string& file, std::string_view bytes) const {
  int folder = open(level);
  int fd = openat(folder, file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  close(folder);
  bool written =
      fd >= 0 && ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  if (fd >= 0) close(fd);
  if (!written) throw std::runtime_error("cannot write " + file);
}

std::string NestedFolders::read(int level, const std::string& file) const {
  int folder = open(level);
  int fd = openat(folder, file.c_str(), O_RDONLY | O_CLOEXEC);
  close(folder);
  if (fd < 0) throw std::runtime_error("cannot read " + file);
  std::string bytes;
  char buffer[4096];
  ssize_t got = 0;
  while ((got = ::read(fd, buffer, sizeof buffer)) > 0)
    bytes.append(buffer, static_cast<size_t>(got));
  close(fd);
  return bytes;
}

std::vector<std::string> NestedFolders::entries(int level) const {
  // The listing takes over the descriptor, so closedir() below closes the folder as well.
  DIR* listing = fdopendir(open(level));
  if (listing == nullptr) throw std::runtime_error("cannot list level " + std::to_string(level));
  std::vector<std::string> names;
  while (dirent* entry = readdir(listing)) {
    std::string entryName = entry->d_name;
    if (entryName != "." && entryName != "..") names.push_back(entryName);
  }
  closedir(listing);
  std::sort(names.begin(), names.end());
  return names;
}

void NestedFolders::link(int level, const std::string& target, const std::string& file) const {
  int folder = open(level);
  bool made = symlinkat(target.c_str(), folder, file.c_str()) == 0;
  close(folder);
  if (!made) throw std::runtime_error("cannot link " + file);
}

bool failSystemCall(long number, int error) {
  // Loads the system call number and compares it: on a match the next statement returns the error,
  // otherwise one statement is skipped and the call is allowed. The mask keeps the error within
  // the 16 bits the kernel reads. An installed filter cannot be taken off again, and forked
  // children inherit it.
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(number), 0, 1),
      BPF_STMT(BPF_RET | BPF_K,
               SECCOMP_RET_ERRNO | (static_cast<uint32_t>(error) & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  // Without no_new_privs the kernel refuses a filter from an unprivileged process, so it is set
  // first.
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

std::string patternBytes(size_t length, uint8_t seed) {
  std::string bytes(length, '\0');
  // i * 7 alone repeats every 256 bytes; i / 251 shifts later blocks. With seed 0, byte 0 is 0 but
  // byte 256 is (1792 + 1) & 0xFF = 1.
  for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>((i * 7 + seed + i / 251) & 0xFF);
  return bytes;
}

std::optional<ErrorNumber> errorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const RunTimeError& error) {
    return error.number;
  }
  return std::nullopt;
}

std::string describe(std::optional<ErrorNumber> error) {
  if (!error) return "no error";
  return "error " + std::to_string(static_cast<int>(*error));
}

unsigned unprivilegedUid() {
  return geteuid() == 0 ? kNobody : geteuid();
}

std::string unprivilegedCommand() {
  return geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
}

std::string ownMountsCommand() {
  return geteuid() == 0 ? "unshare --mount " : "unshare --mount --map-root-user ";
}

std::string inChild(const std::function<std::string()>& body, bool unprivileged) {
  int channel[2];
  if (pipe(channel) != 0) throw std::runtime_error("pipe failed");
  pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    close(channel[0]);
    std::string result;
    try {
      // Groups go first and the user last, because giving up root's user id also gives up the
      // right to change the others.
      if (unprivileged && geteuid() == 0 &&
          (setgroups(0, nullptr) != 0 || setresgid(kNobody, kNobody, kNobody) != 0 ||
           setresuid(kNobody, kNobody, kNobody) != 0)) {
        result = "cannot become the unprivileged user";
      } else {
        result = body();
      }
    } catch (const std::exception& failure) {
      result = std::string("exception: ") + failure.what();
    } catch (const RunTimeError& error) {
      result = "unexpected " + describe(error.number);
    }
    size_t done = 0;
    // A pipe may take only part of a long result, so the rest is offered again.
    while (done < result.size()) {
      ssize_t n = write(channel[1], result.data() + done, result.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    // _exit skips the exit handlers and buffered output copied from the parent, which would
    // otherwise run or appear twice.
    _exit(0);
  }
  // While the parent holds its own copy of the write end, the read loop below cannot reach end of
  // file.
  close(channel[1]);
  std::string result;
  char buffer[512];
  ssize_t n = 0;
  while ((n = read(channel[0], buffer, sizeof buffer)) > 0)
    result.append(buffer, static_cast<size_t>(n));
  close(channel[0]);
  int status = 0;
  // Waiting comes after reading: a child whose result overfills the pipe blocks until it is read,
  // and would never exit if waited for first.
  waitpid(child, &status, 0);
  if (!WIFEXITED(status))
    result += " [child ended by signal " + std::to_string(WTERMSIG(status)) + "]";
  return result;
}

namespace {

bool writeWhole(const std::string& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  // Closing flushes the text, so a write the kernel refuses shows in the stream state tested next.
  out.close();
  return static_cast<bool>(out);
}

// Mounts of its own: root's right away; anyone else's inside a user namespace of its own,
// where it stays itself (the same ids mapped), as an ordinary user can make on most systems.
bool ownMounts() {
  if (unshare(CLONE_NEWNS) == 0) return true;
  if (geteuid() == 0) return false;
  // Read before unshare, since inside a new user namespace ids without a mapping show as the
  // overflow id. For user 1000 the map line becomes "1000 1000 1". The kernel wants setgroups
  // denied before an unprivileged process writes gid_map.
  std::string uid = std::to_string(geteuid()), gid = std::to_string(getegid());
  return unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0 && writeWhole("/proc/self/setgroups", "deny") &&
         writeWhole("/proc/self/uid_map", uid + " " + uid + " 1") &&
         writeWhole("/proc/self/gid_map", gid + " " + gid + " 1");
}

}  // namespace

bool mountPrivateTmpfs(const std::string& directory, size_t sizeBytes, size_t entries) {
  if (!ownMounts()) return false;
  // A new mount namespace can still share mount events with the old one; making every mount
  // private keeps the tmpfs from appearing outside.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  std::string options = "size=" + std::to_string(sizeBytes) + ",mode=0777";
  if (entries > 0) options += ",nr_inodes=" + std::to_string(entries);
  return mount("tmpfs", directory.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

bool remountReadOnly(const std::string& directory) {
  return mount(nullptr, directory.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

namespace {

// The fields of /proc/<pid>/stat after the command name: state, parent, ...
std::vector<std::string> statFields(int pid) {
  std::string all = processStat(pid);
  // The command name may itself hold spaces and parentheses, so the last one counts: "12 (a) b) S
  // 1" gives the fields S and 1.
  size_t close = all.rfind(')');
  std::vector<std::string> fields;
  if (close == std::string::npos) return fields;
  std::istringstream rest(all.substr(close + 1));
  std::string field;
  while (rest >> field) fields.push_back(field);
  return fields;
}

}  // namespace

std::string processStat(int pid) {
  // Read by hand: a stream reports a process that ends meanwhile by throwing.
  int fd = open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  std::string stat;
  char buffer[1024];
  ssize_t n = 0;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) stat.append(buffer, static_cast<size_t>(n));
  close(fd);
  // A read that fails midway, as when the process ends, discards the part already read.
  return n < 0 ? "" : stat;
}

std::string processState(int pid) {
  std::vector<std::string> fields = statFields(pid);
  return fields.empty() ? std::string() : fields[0];
}

bool processGone(int pid, int limitMs) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  for (;;) {
    if (kill(pid, 0) != 0) return true;
    std::string state = processState(pid);
    // A zombie still answers kill() until its parent reaps it, so the state is needed too. The
    // deadline is tested after the look, so a limit of 0 looks exactly once.
    if (state.empty() || state == "Z") return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::vector<int> childrenOf(int pid) {
  std::vector<int> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::vector<std::string> fields = statFields(std::stoi(name));
    // Field 1 is the parent's id. A process that ended since the listing gives no fields and is
    // passed over.
    if (fields.size() > 1 && fields[1] == std::to_string(pid)) children.push_back(std::stoi(name));
  }
  return children;
}

}  // namespace kartomix::testing

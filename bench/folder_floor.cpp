// The least a listing of a folder costs: one pass over its entries and one statx of each,
// writing a line of name and size for each. With --names, only the pass, writing the names:
// the least any open by a name that must be unique in the folder costs. Linked statically.
//   kartomix_bench_folder_floor FOLDER [--names]
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  DIR* folder = opendir(argc > 1 ? argv[1] : ".");
  if (!folder) return 1;
  bool namesOnly = argc > 2 && std::strcmp(argv[2], "--names") == 0;
  static char buffer[1 << 16];
  (void)std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);  // else unbuffered: slower only
  int fd = dirfd(folder);
  while (dirent* entry = readdir(folder)) {
    if (namesOnly) {
      std::puts(entry->d_name);
      continue;
    }
    struct statx about {};
    if (statx(fd, entry->d_name, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &about) != 0) return 1;
    std::printf("%s %llu\n", entry->d_name, static_cast<unsigned long long>(about.stx_size));
  }
  closedir(folder);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

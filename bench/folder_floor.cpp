// The least a listing of a folder costs: one pass over its entries and one statx of each,
// writing a line of name and size for each. Linked statically.
//   kartomix_bench_folder_floor FOLDER
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>

int main(int argc, char** argv) {
  DIR* folder = opendir(argc > 1 ? argv[1] : ".");
  if (!folder) return 1;
  static char buffer[1 << 16];
  (void)std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);  // else unbuffered: slower only
  int fd = dirfd(folder);
  while (dirent* entry = readdir(folder)) {
    struct statx about {};
    if (statx(fd, entry->d_name, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &about) != 0) return 1;
    std::printf("%s %llu\n", entry->d_name, static_cast<unsigned long long>(about.stx_size));
  }
  closedir(folder);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

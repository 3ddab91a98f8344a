// The entries of a folder of drive C:: which of them a part of a path names, and the listing
// that `dir` shows of them.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dos/short_names.h"
#include "host/api/file_system.h"
#include "host/posix/confined_open.h"

namespace kartomix {

bool isTooManyOpenFiles(int error);

// A folder of a path that cannot be entered: too many open files stays what it is, and
// anything else that is not a refusal is a folder that is not there.
FileCondition folderCondition(int error);

// What a part of a path names in one folder.
struct PartLookup {
  FileCondition condition = FileCondition::None;
  PartMatcher::Result result = PartMatcher::Result::None;
  std::string name;
  std::optional<struct stat> status;  // where the entry was looked at under its own name
};

// The entry of `folder` that `part` stands for, as `PartMatcher` decides it.
PartLookup lookUpPart(int folder, std::string_view part);

// The entries of the folder `chain` is in, in the order of their names, each with the short
// name `dir` shows and a link as what it leads to on the drive; none if it cannot be read.
std::vector<DirectoryEntry> listFolder(const FolderChain& chain);

}  // namespace kartomix

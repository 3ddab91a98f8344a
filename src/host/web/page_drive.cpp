#include "host/web/page_drive.h"

namespace kartomix {

FileCondition PageDrive::create(std::string_view path) {
  FileCondition condition = folder_.create(path);
  if (condition == FileCondition::None) changed_();
  return condition;
}

TransferResult PageDrive::write(FileHandle handle, uint64_t offset, std::string_view bytes) {
  // The folder is memory and never fills; the browser's storage behind it does, and what
  // does not fit there would be lost with the page.
  if (std::optional<uint64_t> room = room_()) {
    LengthResult length = folder_.length(handle);
    uint64_t end = offset + bytes.size();
    if (length.condition == FileCondition::None && end > length.length &&
        end - length.length > *room) {
      return TransferResult{FileCondition::DiskFull, 0};
    }
  }
  TransferResult result = folder_.write(handle, offset, bytes);
  if (result.count > 0) {
    written_.insert(handle);
    // Told at once as well as at the close, so that a program that never closes the file
    // (a report at the wrong moment) still has it saved.
    changed_();
  }
  return result;
}

FileCondition PageDrive::close(FileHandle handle) {
  FileCondition condition = folder_.close(handle);
  if (written_.erase(handle) > 0) changed_();
  return condition;
}

uint64_t PageDrive::bytesFree(std::string_view dosDirectory) const {
  return room_().value_or(folder_.bytesFree(dosDirectory));
}

}  // namespace kartomix

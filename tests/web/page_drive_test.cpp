// Drive C: in the page tells the page when the program has changed a file, and only then, and
// shows the browser's room as its free space.
#include "host/web/page_drive.h"

#include <gtest/gtest.h>

#include "host/posix/posix_file_system.h"
#include "support/program_harness.h"

namespace kartomix::testing {
namespace {

// The order of the members matters: files needs the folder's path, and drive needs files. The
// lambdas reach changes and room through the fixture at each call, so a test may alter room after
// the drive is made. An empty room means that the browser does not tell it.
class PageDriveTest : public ::testing::Test {
 protected:
  TemporaryDirectory folder;
  PosixFileSystem files{folder.path()};
  int changes = 0;
  std::optional<uint64_t> room;
  PageDrive drive{files, [this] { ++changes; }, [this] { return room; }};
};

TEST_F(PageDriveTest, ReadingChangesNothing) {
  folder.write("GAME.GB", "0123456789");
  OpenResult opened = drive.open("C:\\GAME.GB", FileAccess::ReadWrite);
  ASSERT_EQ(opened.condition, FileCondition::None);
  char bytes[4];
  EXPECT_EQ(drive.read(opened.handle, 2, bytes).count, 4u);
  // A file opened for writing but only read is no change, so the close stays silent too.
  EXPECT_EQ(drive.close(opened.handle), FileCondition::None);
  EXPECT_EQ(changes, 0);
}

TEST_F(PageDriveTest, AWriteIsToldAtOnceAndAtTheClose) {
  folder.write("GAME.GB", "0123456789");
  OpenResult opened = drive.open("C:\\GAME.GB", FileAccess::ReadWrite);
  ASSERT_EQ(opened.condition, FileCondition::None);
  EXPECT_EQ(drive.write(opened.handle, 2, "ab").count, 2u);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(drive.close(opened.handle), FileCondition::None);
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(folder.read("GAME.GB"), "01ab456789");
}

TEST_F(PageDriveTest, ANewFileIsAChangeAndRefusalsAreUnchanged) {
  EXPECT_EQ(drive.create("C:\\NEW.GB"), FileCondition::None);
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(folder.exists("NEW.GB"));
  EXPECT_EQ(drive.create("C:\\NOWHERE\\NEW.GB"), FileCondition::NoSuchDirectory);
  EXPECT_EQ(drive.open("C:\\MISSING.GB", FileAccess::ReadOnly).condition,
            FileCondition::NoSuchFile);
  EXPECT_EQ(changes, 1);
}

TEST_F(PageDriveTest, FreeSpaceIsTheBrowsersRoomWhereItTellsIt) {
  room = 123456789;
  EXPECT_EQ(drive.bytesFree("C:\\"), 123456789u);
  room.reset();
  // The disk's own figure, which other programs move a little between two looks at it.
  double disk = static_cast<double>(files.bytesFree("C:\\"));
  ASSERT_GT(disk, 0);
  // The margin is a hundredth of the disk's own figure, which the assertion above keeps from being
  // zero.
  EXPECT_NEAR(static_cast<double>(drive.bytesFree("C:\\")), disk, disk / 100);
}

TEST_F(PageDriveTest, AWriteThatOutgrowsTheBrowsersRoomIsDiskFull) {
  folder.write("GAME.GB", "0123456789");
  OpenResult opened = drive.open("C:\\GAME.GB", FileAccess::ReadWrite);
  ASSERT_EQ(opened.condition, FileCondition::None);
  room = 3;
  // Bytes written over the file's own take no room.
  EXPECT_EQ(drive.write(opened.handle, 6, "abcd").count, 4u);
  // Four bytes at 9 end at 13, so the 10-byte file grows by 3, which just fits the room of 3.
  EXPECT_EQ(drive.write(opened.handle, 9, "WXYZ").count, 4u);
  // Growing by 4 is too much for the room, which is still 3 because only the test changes it.
  // Nothing is stored, not even the 3 bytes that would fit.
  TransferResult refused = drive.write(opened.handle, 13, "pqrs");
  EXPECT_EQ(refused.condition, FileCondition::DiskFull);
  EXPECT_EQ(refused.count, 0u);
  room = 0;
  EXPECT_EQ(drive.write(opened.handle, 13, "!").condition, FileCondition::DiskFull);
  EXPECT_EQ(drive.close(opened.handle), FileCondition::None);
  // The W went over the d of the first write, and neither refused write left a trace.
  EXPECT_EQ(folder.read("GAME.GB"), "012345abcWXYZ");
}

}  // namespace
}  // namespace kartomix::testing

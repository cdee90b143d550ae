/*
 * Runs the Windows file system and clock against the real system. Each file test makes a BoardDir
 * first, so the relative names that follow resolve in a fresh temporary directory, and handles
 * opened later are closed before its destructor removes the files. Files are prepared, and
 * sometimes held open, through raw Windows calls while WindowsFileSystem opens the same names, so
 * the sharing rules between programs are really met. Expected failures are compared as text: what
 * ErrorOf catches against the message of a RunError built from the expected number and path.
 */
#include "platform/windows_env.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>

#include "base/run_error.h"

namespace usermaint {
namespace {

namespace fs = std::filesystem;

// What `f` raises, as the RunError's text; empty when it raises nothing.
template <typename F>
std::string ErrorOf(F f) {
  // Only a RunError becomes text. Another kind of exception leaves this function and fails the
  // test instead of being compared.
  try {
    f();
  } catch (const RunError& e) {
    return e.what();
  }
  return {};
}

// A directory of the test's own, made the current one (the board's directory) while the
// object lives.
class BoardDir {
 public:
  BoardDir() {
    // The process number keeps parallel test processes apart. The counter keeps apart two objects
    // made within one step of the tick count, which would otherwise get the same name.
    path_ = fs::temp_directory_path() /
            ("usermaint-win-" + std::to_string(GetCurrentProcessId()) + "-" +
             std::to_string(GetTickCount64()) + "-" + std::to_string(++made_));
    fs::create_directories(path_);
    // The old directory must be noted before the change, as the destructor goes back to it.
    before_ = fs::current_path();
    fs::current_path(path_);
  }
  ~BoardDir() {
    // Leave the directory before removing it: Windows does not delete a directory that is some
    // process's current one.
    fs::current_path(before_);
    // With an error code remove_all reports a failure instead of throwing, which in a destructor
    // would end the process.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  // Replaces the file whole, and shares it with nobody until it is closed. A failed assertion
  // returns from this helper only, so the calling test goes on, already marked as failed.
  void Write(const std::string& name, const std::string& bytes) const {
    HANDLE h = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << name;
    DWORD put = 0;
    WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr);
    CloseHandle(h);
  }

 private:
  static inline int made_ = 0;
  fs::path path_;
  fs::path before_;
};

// Takes the whole file from offset 0. The string is cut to the count ReadAt returns, so a short
// read shows up as a shorter text and not as trailing zero bytes.
std::string Read(FileHandle& file) {
  std::string bytes(file.Size(), '\0');
  bytes.resize(file.ReadAt(0, bytes.data(), bytes.size()));
  return bytes;
}

TEST(WindowsFiles, RecordsAreReadAndWrittenInPlaceAndAMissingFileIsCreated) {
  BoardDir board;
  WindowsFileSystem files;
  auto file = files.Open("USERS.DAT", OpenMode::kRecordFile);
  EXPECT_EQ(file->Size(), 0u);
  file->WriteAt(0, std::string(128, 'a').data(), 128);
  // The file is 128 bytes long here, so this write leaves a gap from 128 to 255, which the next
  // write fills; the size stays 384.
  file->WriteAt(256, std::string(128, 'c').data(), 128);  // past the end: the gap reads zero
  file->WriteAt(128, std::string(128, 'b').data(), 128);
  EXPECT_EQ(file->Size(), 384u);
  char record[128];
  ASSERT_EQ(file->ReadAt(128, record, 128), 128u);
  EXPECT_EQ(std::string(record, 128), std::string(128, 'b'));
  EXPECT_EQ(file->ReadAt(384, record, 128), 0u) << "at the end";
  // Of the 128 bytes asked for at 320, only 384 - 320 = 64 exist; a read across the end is short
  // and raises no error.
  EXPECT_EQ(file->ReadAt(320, record, 128), 64u) << "across the end";
  file->Append("line\r\n", 6);
  EXPECT_EQ(file->Size(), 390u);
  // Cuts off the six appended bytes and the third record, so the reopened file must hold just the
  // first two.
  file->Truncate(256);
  EXPECT_EQ(file->Size(), 256u);
  file->Sync();
  file->Close();
  auto again = files.Open("USERS.DAT", OpenMode::kExistingRecordFile);
  EXPECT_EQ(Read(*again), std::string(128, 'a') + std::string(128, 'b'));
}

TEST(WindowsFiles, TheBoardsProgramsKeepReadingAndWritingFilesTheRunHasOpen) {
  BoardDir board;
  board.Write("USERS.DAT", std::string(256, 'x'));
  WindowsFileSystem files;
  auto run = files.Open("USERS.DAT", OpenMode::kRecordFile);
  // A board program opening the file as such programs do, while the run holds it.
  HANDLE node = CreateFileA("USERS.DAT", GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(node, INVALID_HANDLE_VALUE) << "error " << GetLastError();
  // On a handle opened without FILE_FLAG_OVERLAPPED, the structure only gives the position: the
  // write lands on the second record, bytes 128 to 255.
  OVERLAPPED at{};
  at.Offset = 128;
  DWORD put = 0;
  ASSERT_TRUE(WriteFile(node, std::string(128, 'n').data(), 128, &put, &at));
  CloseHandle(node);
  char record[128];
  // The run's handle was opened before the other program wrote, and must still see the new bytes.
  run->ReadAt(128, record, 128);
  EXPECT_EQ(std::string(record, 128), std::string(128, 'n'));
}

TEST(WindowsFiles, AFileAnotherProgramKeepsFromWritingIsOpenedToReadAndRefusesTheWrite) {
  BoardDir board;
  board.Write("USERS.DAT", std::string(128, 'x'));
  // This handle shares reading only, so the system refuses any open that asks for write access
  // while it lives. The run's open must then fall back to reading, and the refusal surfaces at the
  // first write.
  HANDLE other =
      CreateFileA("USERS.DAT", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  WindowsFileSystem files;
  auto file = files.Open("USERS.DAT", OpenMode::kRecordFile);
  EXPECT_EQ(Read(*file), std::string(128, 'x'));
  EXPECT_EQ(ErrorOf([&] { file->WriteAt(0, std::string(128, 'y').data(), 128); }),
            RunError(kPathFileAccessError, "USERS.DAT").what());
  CloseHandle(other);
}

TEST(WindowsFiles, OpensFailWithTheRunsErrorNumbers) {
  BoardDir board;
  CreateDirectoryA("adir", nullptr);
  board.Write("config.dat", "1\r\n");
  WindowsFileSystem files;
  struct Case {
    std::string path;
    OpenMode mode;
    RunError error;
  };
  // The same missing directory gives kPathNotFound where the file could be created and
  // kFileNotFound where it is only read. The name of 256 characters is one longer than a part may
  // be, and NUL is a device, which opens but is no regular file.
  const Case cases[] = {
      {"", OpenMode::kRecordFile, RunError(kBadFileNameOrNumber, "")},
      {"nodir/users.dat", OpenMode::kRecordFile, RunError(kPathNotFound, "nodir/users.dat")},
      {"nodir\\users.dat", OpenMode::kRecordFile, RunError(kPathNotFound, "nodir\\users.dat")},
      {"adir", OpenMode::kRecordFile, RunError(kPathFileAccessError, "adir")},
      {"missing.dat", OpenMode::kReadOnly, RunError(kFileNotFound, "missing.dat")},
      {"nodir/config.dat", OpenMode::kReadOnly, RunError(kFileNotFound, "nodir/config.dat")},
      {"missing.dat", OpenMode::kExistingRecordFile, RunError(kFileNotFound, "missing.dat")},
      {std::string(256, 'n'), OpenMode::kRecordFile, RunError(kBadFileName, std::string(256, 'n'))},
      {"us\x07rs.dat", OpenMode::kRecordFile, RunError(kBadFileName, "us\x07rs.dat")},
      {"NUL", OpenMode::kRecordFile, RunError(kPathFileAccessError, "NUL")},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ErrorOf([&] { files.Open(c.path, c.mode); }), c.error.what()) << c.path;
  EXPECT_FALSE(fs::exists("missing.dat")) << "nothing created where a file must exist";
}

TEST(WindowsFiles, TwoPathsToOneFileHaveOneIdentityAndOemBytesNameTheSameFile) {
  BoardDir board;
  CreateDirectoryA("data", nullptr);
  board.Write("data/USERS.DAT", std::string(128, 'x'));
  WindowsFileSystem files;
  // The handle closes at the end of the statement, so an identity has to stay comparable after its
  // file is closed.
  FileIdentity one = files.Open("data\\USERS.DAT", OpenMode::kRecordFile)->Identity();
  EXPECT_EQ(files.Open("./data/users.dat", OpenMode::kRecordFile)->Identity(), one);
  EXPECT_EQ(files.Inspect("data/USERS.DAT").identity, one);
  // The file does not exist yet, so this open creates it; a second file in the same directory must
  // have another identity.
  EXPECT_NE(files.Open("config.dat", OpenMode::kRecordFile)->Identity(), one);
  // Byte 129 of the OEM code page 437 is the file named with U+00FC.
  files.Open(
      "\x81"
      "BER.DAT",
      OpenMode::kRecordFile);
  EXPECT_TRUE(fs::exists(fs::path(L"\u00fcBER.DAT")));
}

TEST(WindowsFiles, InspectTellsWhatAnOpenWouldMeetAndChangesNothing) {
  BoardDir board;
  CreateDirectoryA("adir", nullptr);
  board.Write("USERS.DAT", std::string(200, 'x'));
  board.Write("HELD.DAT", "r");
  // Held by another program that lets others read it, not write it.
  HANDLE other =
      CreateFileA("HELD.DAT", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  WindowsFileSystem files;
  PathFacts users = files.Inspect("USERS.DAT");
  EXPECT_TRUE(users.exists && users.regular && users.readable && users.writable);
  EXPECT_EQ(users.size, 200u);
  // The other handle's sharing mode stops writing but not reading, and Inspect must tell the two
  // apart.
  PathFacts held = files.Inspect("HELD.DAT");
  EXPECT_TRUE(held.readable);
  EXPECT_FALSE(held.writable);
  CloseHandle(other);
  PathFacts dir = files.Inspect("adir");
  EXPECT_TRUE(dir.exists);
  EXPECT_FALSE(dir.regular);
  PathFacts missing = files.Inspect("new.dat");
  EXPECT_FALSE(missing.exists);
  // Zero means that nothing stands in the way of creating the file.
  EXPECT_EQ(missing.create_error, 0);
  // For a missing file, created_at stands for the place it would take: another spelling of the
  // same place compares equal, the same name in another directory does not.
  EXPECT_EQ(missing.created_at, files.Inspect(".\\NEW.DAT").created_at) << "case aside";
  EXPECT_NE(missing.created_at, files.Inspect("adir/new.dat").created_at);
  EXPECT_EQ(files.Inspect("nodir/new.dat").create_error, kPathNotFound);
  EXPECT_EQ(files.Inspect("").lookup_error, kBadFileNameOrNumber);
  EXPECT_EQ(files.Inspect(std::string(300, 'n')).lookup_error, kBadFileName);
  EXPECT_FALSE(fs::exists("new.dat"));
}

// The runs' lock on a journal keeps a second run out, alone or shared, and never the file's
// own reads and writes.
TEST(WindowsFiles, TheRunsLockOnAFileKeepsOutOtherRunsOnly) {
  BoardDir board;
  WindowsFileSystem files;
  // Two handles on one file stand for two runs: the lock belongs to the handle, so they compete
  // even inside one process.
  auto first = files.Open("undo.jnl", OpenMode::kJournal);
  auto second = files.Open("undo.jnl", OpenMode::kExistingJournal);
  EXPECT_TRUE(first->Lock(LockUse::kAlone, 0).taken);
  EXPECT_FALSE(second->Lock(LockUse::kShared, 0).taken);
  EXPECT_FALSE(second->Lock(LockUse::kAlone, 1).taken) << "after a wait of a second";
  // Windows enforces a byte-range lock against reads and writes through other handles, so this
  // append and the read after it would fail if the lock covered the journal's own bytes.
  second->Append("bytes", 5);
  EXPECT_EQ(Read(*first), "bytes") << "the lock keeps no write out";
  first->Unlock();
  EXPECT_TRUE(second->Lock(LockUse::kShared, 0).taken);
  EXPECT_TRUE(first->Lock(LockUse::kShared, 0).taken) << "shared with another reader";
  // Two shared holders are left, and a third handle asking for the file alone must be turned away.
  EXPECT_FALSE(files.Open("undo.jnl", OpenMode::kExistingJournal)->Lock(LockUse::kAlone, 0).taken);
  second.reset();  // a handle's end lets its lock go
  first.reset();
  EXPECT_TRUE(files.Open("undo.jnl", OpenMode::kExistingJournal)->Lock(LockUse::kAlone, 0).taken);
}

// Confined to the board, a path that leads out of it is refused, by an open and a look
// alike, whatever it names; one that stays inside, absolute or not, is followed.
TEST(WindowsFiles, AConfinedFileSystemRefusesEveryWayOut) {
  BoardDir outer;
  CreateDirectoryA("board", nullptr);
  CreateDirectoryA("board\\data", nullptr);
  outer.Write("VICTIM.DAT", "v");
  outer.Write("board\\data\\USERS.DAT", "u");
  const std::string board = (fs::current_path() / "board").string();
  // The drive letter and its colon. Put before a bare name, as in "C:VICTIM.DAT", it means the
  // drive's current directory, here the outer one, where that file really exists.
  const std::string drive = board.substr(0, 2);
  WindowsFileSystem files(board);
  const std::string outside[] = {
      "..\\VICTIM.DAT",
      "data\\..\\..\\VICTIM.DAT",
      "data/../USERS.DAT",  // no ".." at all, even one that would stay inside
      (fs::current_path() / "VICTIM.DAT").string(),
      board + "x\\VICTIM.DAT",  // a sibling whose name begins as the board's
      drive + "VICTIM.DAT",     // the drive's current directory
      "\\\\server\\share\\VICTIM.DAT",
      "\\\\?\\" + board + "\\data\\USERS.DAT",
      "data\\USERS.DAT:hidden",  // a stream of the file
  };
  for (const std::string& path : outside) {
    // Both ways in must agree: Inspect marks the path as outside, and Open refuses it even in the
    // mode that would create a missing file.
    EXPECT_TRUE(files.Inspect(path).outside) << path;
    EXPECT_EQ(ErrorOf([&] { files.Open(path, OpenMode::kRecordFile); }),
              RunError(kPathFileAccessError, path).what())
        << path;
  }
  for (const std::string& path : {std::string("data\\USERS.DAT"), std::string("./data/users.dat"),
                                  board + "\\data\\USERS.DAT"}) {
    EXPECT_FALSE(files.Inspect(path).outside) << path;
    EXPECT_EQ(Read(*files.Open(path, OpenMode::kReadOnly)), "u") << path;
  }
  EXPECT_EQ(Read(*WindowsFileSystem().Open("VICTIM.DAT", OpenMode::kReadOnly)), "v")
      << "not confined, the same paths are followed";
  // The confining directory has to exist when the file system is made; the constructor itself
  // raises the error.
  EXPECT_EQ(ErrorOf([] { WindowsFileSystem("no such board"); }),
            RunError(kPathNotFound, "no such board").what());
}

TEST(WindowsClock, TellsTheLocalDateAndTime) {
  WindowsClock clock;
  SYSTEMTIME before{};
  // Only the year and the month are compared with this earlier reading, as the finer parts may
  // move on between the two calls.
  GetLocalTime(&before);
  ClockReading now = clock.Now();
  EXPECT_EQ(now.year, before.wYear);
  EXPECT_EQ(now.month, before.wMonth);
  EXPECT_GE(now.hundredths, 0);
  EXPECT_LT(now.hundredths, 100);
  uint64_t first = clock.MonotonicMillis();
  Sleep(50);
  // After 50 ms a tick that moves in steps of 16 ms may show as little as 34, so 30 is asked for.
  EXPECT_GE(clock.MonotonicMillis(), first + 30) << "the tick's steps are 16 ms at most";
}

}  // namespace
}  // namespace usermaint

// The seams between the run's logic and the operating system: the clock, the files, the
// stop signals, the board's lock and owner, the live display, and the process's streams, directory
// and user, bundled as one Platform. The real ones live in platform/; tests drive a whole run
// through fakes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace usermaint {

// One reading of the local date and time.
struct ClockReading {
  int year = 1980;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int hundredths = 0;
  int utc_offset_minutes = 0;  // the local time's offset from UTC, east positive
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual ClockReading Now() = 0;
  // Milliseconds on a clock that never goes back; paces the terminal redraws.
  virtual uint64_t MonotonicMillis() = 0;
};

// Which file a path names, so that two paths to one file can be recognised.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

// Who may change or read a file: its owner, whether that is the process's own user, and
// whether its group or other users may write to it or read it.
struct FileOwnership {
  uint32_t user = 0;
  bool others_may_write = false;
  bool others_may_read = false;
  bool owned_by_process = false;
};

// How a run holds a lock: alone (a run, an undo), or shared with others that change nothing
// (a dry run, a check, an undo reading which board a journal is of).
enum class LockUse { kAlone, kShared };

// What taking the lock on an open file came to: taken, or held by another process (its
// number when it can be told).
struct FileLockResult {
  bool taken = false;
  std::optional<uint64_t> holder;
};

// What an open file's metadata tells of its last change, to see whether anything wrote to the
// file between two looks: its length, its modification and change times, and for a file
// system in memory, which keeps no times, a count of the writes made to the file.
struct FileStamp {
  uint64_t size = 0;
  int64_t modified_ns = 0;
  int64_t changed_ns = 0;
  uint64_t writes = 0;
  bool operator==(const FileStamp&) const = default;
};

// An open file. Every failure is raised as a RunError naming the path it was opened with.
// Every form of the seam answers every call (src/testing/file_seam_contract.h holds the cases
// each form is tested against).
class FileHandle {
 public:
  virtual ~FileHandle() = default;  // releases the file without syncing it
  virtual uint64_t Size() = 0;
  // Reads up to n bytes at offset; fewer only at the end of the file.
  virtual size_t ReadAt(uint64_t offset, char* buffer, size_t n) = 0;
  // Writes all n bytes at offset, or raises; a write the system makes in part is continued
  // where it stopped.
  virtual void WriteAt(uint64_t offset, const char* data, size_t n) = 0;
  // The end that no write may pass (the process's file-size limit): a write past it is
  // refused before any of its bytes is written. A handle under no such limit has none.
  virtual uint64_t WriteLimit() = 0;
  // Writes all n bytes at the end of the file as it stands at that moment, in one write, so
  // that bytes another program appends meanwhile are never overwritten; raises leaving none
  // of the n bytes in the file.
  virtual void Append(const char* data, size_t n) = 0;
  // Cuts the file to `length` bytes.
  virtual void Truncate(uint64_t length) = 0;
  // Flushes the file to stable storage.
  virtual void Sync() = 0;
  // Flushes the file's bytes, and of its metadata what reading them back needs (its length),
  // to stable storage: enough for lines and entries that must be on disk before the records
  // they tell of are written.
  virtual void SyncData() = 0;
  virtual void Close() = 0;
  virtual FileIdentity Identity() = 0;
  // Whether this open made the file: the path named nothing before it.
  virtual bool Created() = 0;
  virtual FileOwnership Ownership() = 0;
  // The file's stamp now, taken so that any write to the file after it, by any program,
  // gives a different stamp; nullopt when that cannot be told, which is to be taken as a
  // change.
  virtual std::optional<FileStamp> Stamp() = 0;
  // Takes the lock by which runs of usermaint keep to one at a time on a file they share
  // (the undo journal), alone or shared, waiting at most `seconds` while another process
  // holds it; held until Unlock or the handle's end. It keeps out other runs only, never the
  // file's reads and writes. A failure of the system's lock raises.
  virtual FileLockResult Lock(LockUse use, unsigned seconds) = 0;
  // Lets the lock go; nothing when none is held.
  virtual void Unlock() = 0;
  // Makes the file readable and writable by its owner alone (mode 0600).
  virtual void RestrictToOwner() = 0;
};

// How a file is opened. Every mode fails on an empty path (error 52), a directory, a device
// or a pipe (75); a file opened for reading and writing falls back to the access granted.
enum class OpenMode {
  kReadOnly,  // read only, never created; a missing file is error 53
  // read and write, created when missing; an existing file refusing that is opened
  // write-only, then read-only
  kRecordFile,
  // as kRecordFile, but a missing file is error 53: nothing is ever created
  kExistingRecordFile,
  // read and write alone, created when missing for its owner alone (mode 0600; on Windows,
  // a security descriptor for its owner and the Administrators group)
  kJournal,
  kExistingJournal,  // read and write alone, never created: a missing file is error 53
  // read and write, made by this open alone (mode 0644, whatever the process's umask):
  // anything at the path already, a link included, is error 58 and is left as it is
  kNewFile,
};

// What a path names, found without opening it for writing and without creating anything:
// for a dry run, which must meet what a real open would, and for the configuration check.
struct PathFacts {
  // The error number that looking the path up meets (52 an empty path, 64 a name too long,
  // 76 a missing directory, 75 a refused search, a loop of links or a path that leads out of
  // the directory the file system is confined to), or 0.
  int lookup_error = 0;
  bool outside = false;  // the path leads out of the directory the file system is confined to
  bool exists = false;   // the path names something, links followed
  bool regular = false;  // and it is a regular file
  uint64_t size = 0;
  FileIdentity identity{};
  bool readable = false;  // an open for reading would be granted now
  bool writable = false;  // an open for writing would be granted now
  // For a path that names nothing: the error that creating the file would meet (76 a
  // missing directory, 75 a directory that refuses it), or 0; and where the file would be
  // created: its directory's full path and its name, links followed, so that two paths to
  // one file yet to be made give the same text.
  int create_error = 0;
  std::string created_at;
  // For a file system that trusts root alone (PathTrust::kRootAlone): the directory or link
  // on the path that another user could change, for which the path is refused (lookup_error
  // 75, an open raising UnsafePathError); empty otherwise.
  std::string unsafe_through;
};

// Whom a file system trusts with the paths it follows. kAsTheSystemDoes: every link and
// directory as the system resolves them. kRootAlone, for a run that keeps root's identity:
// each path is walked one part at a time, a link followed only when it is root's in a
// directory of root's that neither its group nor other users may write; a directory entered
// only when it is root's and neither its group nor other users may write in it, or it has the
// sticky bit; and in a directory that they may write in (sticky), the entry itself (the
// file, the directory next on the path) must be root's. Anything else refuses the path.
enum class PathTrust { kAsTheSystemDoes, kRootAlone };

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  virtual std::unique_ptr<FileHandle> Open(const std::string& path, OpenMode mode) = 0;
  virtual PathFacts Inspect(const std::string& path) = 0;
  // Removes the file the path names (links followed to it) when it is still `identity` and
  // holds no byte; returns whether it did. A failed removal raises. A file system that is
  // not confined to a directory removes nothing and returns false.
  virtual bool RemoveEmptyFile(const std::string& path, FileIdentity identity) = 0;
  // A new, empty file of the run's own that no path names, in the temporary directory
  // ($TMPDIR, else /tmp; on Windows the user's temporary folder), read and written through
  // the handle alone and gone once the handle is: where the run keeps what it reports after
  // its end. Its failures are raised naming the temporary directory.
  virtual std::unique_ptr<FileHandle> OpenTemporary() = 0;
  // Puts the file at `from` in the place of `to`, in one step: whatever `to` named (a link
  // included, which is not followed) is replaced, and a reader of `to` finds the one file or
  // the other, never neither. `from` and `to` are in one directory. A failure raises naming
  // `to` and leaves both as they were.
  virtual void Rename(const std::string& from, const std::string& to) = 0;
};

// Reports a stop signal that has arrived (0 when none), checked between records.
class StopSignal {
 public:
  virtual ~StopSignal() = default;
  virtual int Pending() = 0;
};

struct Env {
  FileSystem* files;
  Clock* clock;
  StopSignal* stop;
};

// A user and group, as a file or directory names its owner.
struct BoardOwner {
  uint32_t user = 0;
  uint32_t group = 0;
};

// The board's directory and its "config.dat" as they are, no link followed: what a run as
// root judges the board's owner from.
struct BoardLook {
  std::string directory;        // the board's directory, as a full path
  BoardOwner directory_owner;   // who owns the directory
  bool open_to_others = false;  // its group or every user may write in it
  bool config_present = false;  // an entry "config.dat" is there, of any kind
  BoardOwner config_owner;      // who owns that entry itself (a link, not its target)
  bool config_is_link = false;  // and whether it is a symbolic link
};

// The board's lock file, in the board's directory beside "config.dat": the one file a run
// may add to a board, and left in place.
inline constexpr const char* kBoardLockFileName = ".usermaint.lock";

// The board's lock is held alone by a run or an undo (the lock file is created when
// missing), or shared by runs that change nothing (a dry run, a check: nothing is created,
// and without a lock file that can be opened no lock is taken).

// The board as a whole, reached before a run opens any of its files: who owns it, and the
// lock that keeps a second run out.
class BoardAccess {
 public:
  virtual ~BoardAccess() = default;

  // The board's directory and "config.dat", looked at without following a link.
  virtual BoardLook LookAtBoard() = 0;
  // Whether the process has root's rights.
  virtual bool RunsAsRoot() = 0;
  // Takes the owner's user and group identity for good, so that root's cannot be regained.
  // Returns an empty text when done, otherwise why it could not be done.
  virtual std::string BecomeOwner(const BoardOwner& owner) = 0;
  // The user's name for messages; its number when it has none.
  virtual std::string UserName(uint32_t user) = 0;
  // "config.dat" as the run will open it (links followed), when it is a regular file.
  virtual std::optional<FileIdentity> FindConfig() = 0;

  struct Lock {
    enum State {
      kTaken,   // held from now until this object ends
      kBusy,    // another run holds it
      kNone,    // kShared, and there is no lock file that can be opened: none is taken
      kFailed,  // the lock file cannot be opened, created or locked, or is not the run's own
    };
    State state = kNone;
    std::optional<uint64_t> holder;  // for kBusy: the process that holds it, when known
    std::string failure;             // for kFailed: why
    int error_number = 0;            // for kFailed: the run's error number for it
    // For standard error, when taking it changed the board: a lock file that others could
    // open was replaced.
    std::string note;
  };
  // Opens the lock file (creating it for kAlone) and tries its lock once, never waiting.
  virtual Lock TakeLock(LockUse use) = 0;
  // After TakeLock found the lock held: waits for it, as long as it takes or at most
  // `seconds`; kBusy when they have passed.
  virtual Lock WaitForLock(std::optional<unsigned> seconds) = 0;
  // Whether the lock file's path still names the file whose lock is held (the same device
  // and inode, no link followed): false once it was removed or another file put there.
  virtual bool LockStillNamed() = 0;
};

// Where the 80x25 screen is shown live: a terminal or a console. Rows and columns count from
// 1; glyphs are UTF-8. The calls draw a frame, which Show sends.
class Display {
 public:
  virtual ~Display() = default;
  // Homes the cursor and blanks the whole display.
  virtual void Erase() = 0;
  // Shows `glyphs` in the cells from row, column on, never past column 80.
  virtual void Put(int row, int column, std::string_view glyphs) = 0;
  virtual void Bell() = 0;
  virtual void MoveCursor(int row, int column) = 0;
  // Sends what the calls since the last Show drew, in one write where the display takes
  // writes; nothing when they drew nothing.
  virtual void Show() = 0;
};

// The process's standard streams.
enum class StandardStream { kOutput, kError };

// The user the process runs as.
struct ProcessUser {
  uint32_t owner = 0;  // its number as FileOwnership::user tells a file's owner
  uint32_t shown = 0;  // the number the check tells it by (0 on Windows, which tells it by name)
  std::string name;    // its name for messages
};

// One platform's seams, chosen once (platform/platform.h) and given to the mode that runs. A
// seam whose making has an effect (catching the stop signals, opening a confining
// directory, holding the board) is made by the mode when it comes to need it.
class Platform {
 public:
  virtual ~Platform() = default;
  virtual std::unique_ptr<Clock> MakeClock() = 0;
  // Catches the stop signals from now until the object ends.
  virtual std::unique_ptr<StopSignal> CatchStopSignals() = 0;
  // The file system, not confined, following paths as `trust` says.
  virtual std::unique_ptr<FileSystem> Files(PathTrust trust) = 0;
  // The file system confined to the directory at the absolute path `directory`; a failure
  // to open it raises.
  virtual std::unique_ptr<FileSystem> FilesBeneath(const std::string& directory) = 0;
  // The board in the current directory: its owner and its lock.
  virtual std::unique_ptr<BoardAccess> Board() = 0;
  // Writes all of `text` to the stream, as far as the stream takes it: an empty text, or why
  // it took no more.
  virtual std::string Write(StandardStream stream, std::string_view text) = 0;
  // The display on standard output when it shows the screen live: a terminal (of a type
  // other than "dumb") or a console; nullptr otherwise.
  virtual std::unique_ptr<Display> LiveDisplay() = 0;
  // Makes `directory` the current one: an empty text, or the system's reason why it could not.
  virtual std::string EnterDirectory(const std::string& directory) = 0;
  // The current directory's full path; empty when it cannot be told.
  virtual std::string CurrentDirectory() = 0;
  virtual ProcessUser User() = 0;
};

}  // namespace usermaint

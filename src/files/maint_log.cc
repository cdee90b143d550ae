#include "files/maint_log.h"

#include <string>

#include "base/value_text.h"

namespace usermaint {

namespace {
constexpr char kEndOfFileMark = 26;
constexpr uint64_t kTail = 128;
}  // namespace

MaintLog::MaintLog(std::unique_ptr<FileHandle> file, uint64_t position, uint64_t end)
    : file_(std::move(file)), position_(position), end_(end) {}

std::unique_ptr<MaintLog> MaintLog::Open(FileSystem& files) {
  std::unique_ptr<FileHandle> file = files.Open(kLogFileName, OpenMode::kRecordFile);
  uint64_t size = file->Size();
  uint64_t tail_start = size > kTail ? size - kTail : 0;
  std::string tail(static_cast<size_t>(size - tail_start), '\0');
  size_t got = file->ReadAt(tail_start, tail.data(), tail.size());
  tail.resize(got);
  size_t mark = tail.find(kEndOfFileMark);
  uint64_t position = mark == std::string::npos ? size : tail_start + mark;
  return std::unique_ptr<MaintLog>(new MaintLog(std::move(file), position, size));
}

void MaintLog::WriteLine(std::string_view text) {
  if (!file_) return;  // closed: only the error trap can still try to write
  line_.assign(text);
  line_ += "\r\n";
  unflushed_ = true;
  // Over the end mark and the bytes after it, unless another program has appended to the
  // log meanwhile: that text is kept, and this line goes after it.
  if (position_ < end_ && (position_ + line_.size() <= end_ || file_->Size() == end_)) {
    file_->WriteAt(position_, line_.data(), line_.size());
    position_ += line_.size();
    return;
  }
  position_ = end_;
  file_->Append(line_.data(), line_.size());
}

void MaintLog::Close() {
  if (!file_) return;
  // Flushed while still held: when the flush fails the log stays open, so the error trap can
  // still write its two lines to it.
  file_->Sync();
  std::unique_ptr<FileHandle> file = std::move(file_);
  file->Close();
}

std::string LogLabel(int64_t p) {
  std::string number = NumberText(p);
  if (p < 10) return "  " + number + ":";
  if (p < 100) return " " + number + ":";
  return number + ":";
}

// "Maintainance" is spelt so in the first and the closing line of every log block: the
// logs a board keeps carry it, and whatever reads them looks for it as it stands.
void WriteLogHeader(MaintLog& log, const ClockReading& now) {
  log.WriteLine("Maintainance run as of " + TimeText(now) + " on " + DateText(now));
  log.WriteLine(" ");
  log.WriteLine("       Users Name                      Sec  Last date on");
  log.WriteLine(" ");
}

std::string LogEntryLine(int64_t purge_number, const UserRecord& record) {
  std::string line = LogLabel(purge_number);
  line += "  ";
  line += record.Name();
  line += " ";
  line += NumberText(record.SecLevel());
  line += "   ";
  line += record.LastOn();
  return line;
}

void WriteLogTrailer(MaintLog& log, int64_t deleted) {
  if (deleted == 0) {
    log.WriteLine("No users were deleted");
    log.WriteLine(" ");
    return;
  }
  log.WriteLine(" ");
  log.WriteLine("End of maintainance run, " + LogLabel(deleted) + " inactive users deleted");
  log.WriteLine("");
}

}  // namespace usermaint

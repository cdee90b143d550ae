#include "run/metrics_file.h"

#include <memory>
#include <optional>

#include "base/escaped_text.h"
#include "base/run_error.h"

namespace usermaint {

namespace {

std::string FailureLine(const std::string& path, const RunError& error) {
  return "usermaint: cannot write the metrics file " + EscapedText(path) + ": " + ErrorLine(error);
}

// What the file system says of `path` before anything is made beside it.
void CheckPlace(FileSystem& files, const std::string& path) {
  const PathFacts facts = files.Inspect(path);
  if (!facts.unsafe_through.empty()) throw UnsafePathError(path, facts.unsafe_through);
  if (facts.lookup_error) throw RunError(facts.lookup_error, path);
  if (facts.exists && !facts.regular) throw RunError(kPathFileAccessError, path);
  if (!facts.exists && facts.create_error) throw RunError(facts.create_error, path);
}

// The new file beside `path`, made under the first name not yet taken.
std::unique_ptr<FileHandle> MakeBeside(FileSystem& files, const std::string& path,
                                       uint64_t first_number, std::string& name) {
  for (int tried = 0;; ++tried) {
    name = MetricsTemporaryName(path, first_number + static_cast<uint64_t>(tried));
    try {
      return files.Open(name, OpenMode::kNewFile);
    } catch (const RunError& error) {
      if (error.number() != kFileAlreadyExists || tried + 1 == kMetricsNameTries) throw;
    }
  }
}

// The new file, still open, made empty and removed where its file system removes files.
void Discard(FileSystem& files, const std::string& name, FileHandle& file) {
  try {
    file.Truncate(0);
    const FileIdentity made = file.Identity();
    file.Close();
    files.RemoveEmptyFile(name, made);
  } catch (const RunError&) {
    // The failure reported is the write's.
  }
}

}  // namespace

std::string MetricsTemporaryName(const std::string& path, uint64_t number) {
  return path + ".tmp" + std::to_string(number);
}

std::string WriteMetricsFile(FileSystem& files, const std::string& path, std::string_view text,
                             uint64_t first_number) {
  std::string name;
  std::unique_ptr<FileHandle> file;
  try {
    CheckPlace(files, path);
    file = MakeBeside(files, path, first_number, name);
    file->WriteAt(0, text.data(), text.size());
    file->Sync();
    file->Close();
    file.reset();  // closed: a file open for writing cannot be renamed everywhere
    files.Rename(name, path);
    return {};
  } catch (const RunError& error) {
    if (file) Discard(files, name, *file);
    return FailureLine(path, error);
  }
}

}  // namespace usermaint

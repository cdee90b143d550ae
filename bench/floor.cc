// floor: the least work a maintenance run of a board can do, as a yardstick.
//
//   floor [--named-only | --read-only] [DIR]
//
// Reads config.dat in DIR (default: the current directory) for the main user
// file and the conference paths, reads the main user file once and every
// conference file once, sequentially in large blocks, and writes every
// conference record back where it was read, one 128-byte write per record.
// Every file is flushed to the disk before it is closed, as a run does with
// its user files. Exit status 0 on success, 1 on any failure.
//
// With --named-only, the records that a run leaves alone (a Name of 31
// blanks or " deleted user") are read but not written, so that the writes are
// exactly the conference writes of a run.
//
// With --read-only, every file is read once and nothing is written or
// flushed: the least a run can do on a board that is already in line, where
// no record changes.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kRecordSize = 128;
constexpr std::size_t kBlockSize = std::size_t{1} << 20;  // a multiple of kRecordSize
constexpr std::size_t kNameSize = 31;
constexpr char kEmptyName[] = "                               ";
constexpr char kDeletedName[] = " deleted user                  ";

enum class Writes { kNone, kAll, kNamed };

// Whether a run writes this conference record back: every record but an
// empty slot and a deleted-user mark.
bool RunWrites(const char* record) {
  return std::memcmp(record, kEmptyName, kNameSize) != 0 &&
         std::memcmp(record, kDeletedName, kNameSize) != 0;
}

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "floor: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}

// The items of config.dat, one per CR LF line (the layout the board
// generator writes), trailing blanks removed.
std::vector<std::string> ReadConfigLines(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) Fail(path);
  std::string text;
  char buf[4096];
  for (;;) {
    ssize_t got = ::read(fd, buf, sizeof buf);
    if (got < 0) Fail(path);
    if (got == 0) break;
    text.append(buf, static_cast<std::size_t>(got));
  }
  ::close(fd);
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// Reads the whole file once and writes whole records of every block back at
// their own positions, one write per record, as `writes` says, and flushes the
// file when `flush` says so.
void Pass(const std::string& path, Writes writes, bool flush, std::vector<char>& block) {
  int fd = ::open(path.c_str(), O_RDWR);
  if (fd < 0) Fail(path);
  off_t pos = 0;
  for (;;) {
    ssize_t got = ::pread(fd, block.data(), block.size(), pos);
    if (got < 0) Fail(path);
    if (got == 0) break;
    if (writes != Writes::kNone) {
      std::size_t records = static_cast<std::size_t>(got) / kRecordSize;
      for (std::size_t i = 0; i < records; ++i) {
        const char* record = block.data() + i * kRecordSize;
        if (writes == Writes::kNamed && !RunWrites(record)) continue;
        const off_t at = pos + static_cast<off_t>(i * kRecordSize);
        if (::pwrite(fd, record, kRecordSize, at) != static_cast<ssize_t>(kRecordSize)) {
          Fail(path);
        }
      }
    }
    pos += got;
  }
  if (flush && ::fsync(fd) != 0) Fail(path);
  if (::close(fd) != 0) Fail(path);
}

}  // namespace

int main(int argc, char** argv) {
  Writes writes = Writes::kAll;
  int arg = 1;
  bool read_only = false;
  if (arg < argc && std::strcmp(argv[arg], "--named-only") == 0) {
    writes = Writes::kNamed;
    ++arg;
  } else if (arg < argc && std::strcmp(argv[arg], "--read-only") == 0) {
    writes = Writes::kNone;
    read_only = true;
    ++arg;
  }
  if (argc - arg > 1) {
    std::fprintf(stderr, "usage: floor [--named-only | --read-only] [DIR]\n");
    return 2;
  }
  std::string dir = arg < argc ? std::string(argv[arg]) + "/" : std::string();
  std::vector<std::string> items = ReadConfigLines(dir + "config.dat");
  if (items.size() < 8) {
    std::fprintf(stderr, "floor: config.dat has fewer than 8 items\n");
    return 1;
  }
  const int conferences = std::atoi(items[0].c_str());
  if (conferences < 0 || items.size() < 8 + static_cast<std::size_t>(conferences)) {
    std::fprintf(stderr, "floor: config.dat lists fewer conference paths than its count\n");
    return 1;
  }
  std::vector<char> block(kBlockSize);
  Pass(dir + items[7], Writes::kNone, !read_only, block);
  for (int c = 0; c < conferences; ++c) {
    Pass(dir + items[8 + static_cast<std::size_t>(c)], writes, !read_only, block);
  }
  return 0;
}

// Preloaded into a run (LD_PRELOAD) by main_cut_test.py: right after the run's first write
// to the file USERMAINT_CUT_AFTER_WRITING names (a conference file), cuts the file
// USERMAINT_CUT_FILE names (the main user file) to its first record, as a save that failed
// half-way leaves it. The cut comes at the same point of every run, whatever its speed.
#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>

namespace {

using WriteAt = ssize_t (*)(int, const void*, size_t, off_t);

bool done = false;

// Whether `fd` is open on the file the variable names.
bool IsFileOf(int fd, const char* variable) {
  const char* path = std::getenv(variable);
  struct stat named {};
  struct stat open {};
  return path && stat(path, &named) == 0 && fstat(fd, &open) == 0 && named.st_dev == open.st_dev &&
         named.st_ino == open.st_ino;
}

ssize_t WriteThenCut(const char* name, int fd, const void* data, size_t n, off_t offset) {
  auto next = reinterpret_cast<WriteAt>(dlsym(RTLD_NEXT, name));
  ssize_t put = next(fd, data, n, offset);
  if (!done && IsFileOf(fd, "USERMAINT_CUT_AFTER_WRITING")) {
    done = true;
    // A cut that fails leaves the main user file whole, which the test sees as a run that
    // went through.
    if (const char* cut = std::getenv("USERMAINT_CUT_FILE")) (void)!truncate(cut, 128);
  }
  return put;
}

}  // namespace

extern "C" ssize_t pwrite(int fd, const void* data, size_t n, off_t offset) {
  return WriteThenCut("pwrite", fd, data, n, offset);
}

extern "C" ssize_t pwrite64(int fd, const void* data, size_t n, off_t offset) {
  return WriteThenCut("pwrite64", fd, data, n, offset);
}

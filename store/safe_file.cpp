// Temporary-file-and-rename writer. The injected failure wraps the file in a
// stdio cookie stream whose writes fail with ENOSPC past a byte budget, which
// is how a full disk looks to the writers.
#include "store/safe_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/sys_error.hpp"

namespace parvex {

namespace {
std::atomic<std::int64_t> gFailBudget{-1};
std::atomic<int> gFullOpens{-1};
std::atomic<int> gSyncError{0};

struct CookieFd {
  int fd;
};

ssize_t CookieWrite(void* c, const char* buf, size_t size) {
  auto* ck = static_cast<CookieFd*>(c);
  std::int64_t budget = gFailBudget.load();
  if (budget >= 0) {
    if (budget == 0) {
      errno = ENOSPC;
      return -1;
    }
    size_t allowed = std::min<size_t>(size, static_cast<size_t>(budget));
    gFailBudget.store(budget - static_cast<std::int64_t>(allowed));
    if (allowed < size) {
      // glibc marks a cookie stream failed on a short write without asking
      // again, so the reason has to be set here, as a full disk would.
      ssize_t n = ::write(ck->fd, buf, allowed);
      errno = ENOSPC;
      return n;
    }
  }
  ssize_t n = ::write(ck->fd, buf, size);
  return n;
}

int CookieClose(void* c) {
  auto* ck = static_cast<CookieFd*>(c);
  int rc = ::close(ck->fd);
  delete ck;
  return rc;
}

std::string DirOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}
// finalName + ".tmpXXXXXX", with the last component shortened when the
// suffix would make it longer than a file name may be: a legal output name
// must not fail only because of its temporary name.
std::string TempPattern(const std::string& finalName) {
  constexpr std::size_t kSuffix = 10;  // ".tmpXXXXXX"
  const std::size_t slash = finalName.find_last_of('/');
  const std::size_t baseStart = slash == std::string::npos ? 0 : slash + 1;
  const std::size_t baseLen = finalName.size() - baseStart;
  if (baseLen + kSuffix <= NAME_MAX) return finalName + ".tmpXXXXXX";
  return finalName.substr(0, baseStart + (NAME_MAX - kSuffix)) + ".tmpXXXXXX";
}
bool IsTempSuffix(const char* s) {
  if (std::strncmp(s, ".tmp", 4) != 0) return false;
  for (int i = 4; i < 10; ++i) {
    const char c = s[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return s[10] == '\0';
}
}  // namespace

int RemoveLeftoverTemps(const std::string& finalName) {
  const std::size_t slash = finalName.find_last_of('/');
  const std::string base = slash == std::string::npos ? finalName : finalName.substr(slash + 1);
  if (base.empty() || base.size() + 10 > NAME_MAX) return 0;
  const std::string dir = DirOf(finalName);
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return 0;
  int removed = 0;
  while (const dirent* e = ::readdir(d)) {
    if (std::strncmp(e->d_name, base.c_str(), base.size()) != 0 || !IsTempSuffix(e->d_name + base.size())) continue;
    // Only regular files: a folder or a link of that name is not ours.
    struct stat st {};
    const std::string path = (slash == std::string::npos ? std::string() : dir + "/") + e->d_name;
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::unlink(path.c_str()) == 0) ++removed;
  }
  ::closedir(d);
  return removed;
}

std::string OutputFailureText(const std::string& name, OutputStep step, int err, const char* kind) {
  const char* verb = "open";
  switch (step) {
    case OutputStep::Open:
      verb = "open";
      break;
    case OutputStep::Write:
      verb = "write";
      break;
    case OutputStep::Sync:
      verb = "sync";
      break;
    case OutputStep::Rename:
      verb = "replace";
      break;
  }
  return std::string("Unable to ") + verb + " " + kind + " " + name + " - " + SystemErrorText(err);
}

void SafeOutputFile::InjectFailureAfter(std::int64_t bytes, int fullOpens) {
  gFullOpens.store(fullOpens);
  gFailBudget.store(bytes);
}

void SafeOutputFile::InjectSyncFailure(int err) { gSyncError.store(err); }

// Records the failure, removes the temporary file and leaves errno set.
bool SafeOutputFile::Fail(OutputStep step, int err) {
  if (err == 0) err = EIO;
  failedStep_ = step;
  failedError_ = err;
  if (!temp_.empty()) {
    ::unlink(temp_.c_str());
    temp_.clear();
  }
  finished_ = false;
  errno = err;
  return false;
}

SafeOutputFile::~SafeOutputFile() { Abandon(); }

bool SafeOutputFile::Open(const std::string& finalName) {
  Abandon();
  final_ = finalName;
  temp_ = TempPattern(finalName);
  int fd = ::mkstemp(temp_.data());
  if (fd < 0) {
    const int err = errno;
    temp_.clear();
    return Fail(OutputStep::Open, err);
  }
  ::fchmod(fd, 0644);
  if (gFailBudget.load() == 0) {
    // The injected disk is full: it stays so for gFullOpens more files.
    const int left = gFullOpens.load();
    if (left == 0)
      gFailBudget.store(-1);
    else if (left > 0)
      gFullOpens.store(left - 1);
  }
  if (gFailBudget.load() >= 0) {
    auto* ck = new CookieFd{fd};
    cookie_io_functions_t io{nullptr, CookieWrite, nullptr, CookieClose};
    stream_ = ::fopencookie(ck, "w", io);
    if (stream_ == nullptr) {
      delete ck;
      ::close(fd);
    }
  } else {
    stream_ = ::fdopen(fd, "w");
    if (stream_ == nullptr) ::close(fd);
  }
  if (stream_ == nullptr) return Fail(OutputStep::Open, errno);
  std::setvbuf(stream_, nullptr, _IOFBF, 1 << 20);
  finished_ = false;
  return true;
}

bool SafeOutputFile::Finish() {
  if (stream_ == nullptr) return Fail(OutputStep::Write, EBADF);
  // A write that failed earlier left its reason in errno; a failing flush
  // sets its own.
  const int earlier = errno;
  errno = 0;
  OutputStep step = OutputStep::Write;
  int err = 0;
  if (std::fflush(stream_) != 0) {
    err = errno;
  } else if (std::ferror(stream_)) {
    err = earlier;
  } else {
    const int fd = ::fileno(stream_);
    const int injected = gSyncError.load();
    if (injected != 0) {
      step = OutputStep::Sync;
      err = injected;
    } else if (fd >= 0 && ::fsync(fd) != 0) {
      step = OutputStep::Sync;
      err = errno;
    }
  }
  const bool failed = step == OutputStep::Sync || err != 0 || std::ferror(stream_);
  errno = 0;
  if (std::fclose(stream_) != 0 && !failed) {
    err = errno;
    stream_ = nullptr;
    return Fail(OutputStep::Write, err);
  }
  stream_ = nullptr;
  if (failed) return Fail(step, err);
  finished_ = true;
  return true;
}

bool SafeOutputFile::Publish() {
  if (!finished_ || temp_.empty()) return Fail(OutputStep::Rename, EBADF);
  if (::rename(temp_.c_str(), final_.c_str()) != 0) return Fail(OutputStep::Rename, errno);
  temp_.clear();
  finished_ = false;
  int dfd = ::open(DirOf(final_).c_str(), O_RDONLY | O_DIRECTORY);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return true;
}

bool SafeOutputFile::Commit() { return Finish() && Publish(); }

void SafeOutputFile::Abandon() {
  if (stream_ != nullptr) {
    std::fclose(stream_);
    stream_ = nullptr;
  }
  if (!temp_.empty()) {
    ::unlink(temp_.c_str());
    temp_.clear();
  }
  finished_ = false;
}

}  // namespace parvex

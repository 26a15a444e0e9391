#include "store/factor_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstring>

#include "platform/sys_error.hpp"
#include "store/candidate_line.hpp"

namespace parvex {

namespace {
constexpr std::size_t kFlushBytes = std::size_t(1) << 20;

// Unsigned decimal at s[pos], advancing pos.
bool TakeNumber(std::string_view s, std::size_t& pos, std::uint64_t& v) {
  if (pos >= s.size() || s[pos] < '0' || s[pos] > '9') return false;
  std::uint64_t acc = 0;
  while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
    const std::uint64_t d = static_cast<std::uint64_t>(s[pos] - '0');
    if (acc > (UINT64_MAX - d) / 10) return false;
    acc = acc * 10 + d;
    ++pos;
  }
  v = acc;
  return true;
}

bool TakeText(std::string_view s, std::size_t& pos, std::string_view text) {
  if (s.substr(pos, text.size()) != text) return false;
  pos += text.size();
  return true;
}
}  // namespace

std::string FormatFactorHeader(const FactorFileHeader& h) {
  char buf[256];
  std::snprintf(buf, sizeof buf,
                "# factors of k*2^n+-1, mask %d, k %" PRIu64 " to %" PRIu64 ", n %" PRIu64 " to %" PRIu64
                ", from p %" PRIu64,
                h.FormMask, h.KMin, h.KMax, h.NMin, h.NMax, h.FromP);
  return buf;
}

bool ParseFactorHeader(std::string_view line, FactorFileHeader& h) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
  std::size_t pos = 0;
  FactorFileHeader out;
  std::uint64_t mask = 0;
  if (!TakeText(line, pos, "# factors of k*2^n+-1, mask ") || !TakeNumber(line, pos, mask) || mask == 0 || mask > 63 ||
      !TakeText(line, pos, ", k ") || !TakeNumber(line, pos, out.KMin) || !TakeText(line, pos, " to ") ||
      !TakeNumber(line, pos, out.KMax) || !TakeText(line, pos, ", n ") || !TakeNumber(line, pos, out.NMin) ||
      !TakeText(line, pos, " to ") || !TakeNumber(line, pos, out.NMax) || !TakeText(line, pos, ", from p ") ||
      !TakeNumber(line, pos, out.FromP) || pos != line.size())
    return false;
  out.FormMask = static_cast<int>(mask);
  h = out;
  return true;
}

FactorFileWriter::~FactorFileWriter() { Close(); }

bool FactorFileWriter::Open(const std::string& name, const FactorFileHeader& header) {
  std::lock_guard<std::mutex> lock(mutex_);
  name_ = name;
  error_ = 0;
  const int fd = ::open(name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0 || (out_ = ::fdopen(fd, "a")) == nullptr) {
    error_ = errno;
    if (fd >= 0) ::close(fd);
    return false;
  }
  const std::string line = FormatFactorHeader(header) + "\n";
  if (std::fputs(line.c_str(), out_) < 0 || std::fflush(out_) != 0 || ::fsync(::fileno(out_)) != 0) {
    error_ = errno != 0 ? errno : EIO;
    std::fclose(out_);
    out_ = nullptr;
    return false;
  }
  return true;
}

void FactorFileWriter::Add(const Factor& f) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::size_t at = pending_.size();
  pending_.resize(at + MaxFactorLineBytes);
  pending_.resize(static_cast<std::size_t>(PutFactorLine(pending_.data() + at, f) - pending_.data()));
  ++lines_;
  // Lines wait for the next depth comment, but not in unbounded numbers.
  if (pending_.size() >= kFlushBytes && out_ != nullptr && error_ == 0) {
    if (std::fwrite(pending_.data(), 1, pending_.size(), out_) != pending_.size()) error_ = errno != 0 ? errno : EIO;
    pending_.clear();
  }
}

namespace {

std::atomic<int> gSyncsLeft{-1};

}  // namespace

void FactorFileWriter::InjectSyncFailureAfter(int syncs) { gSyncsLeft.store(syncs); }

bool FactorFileWriter::SyncTo(std::uint64_t p) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (out_ == nullptr) return false;
  if (error_ != 0) return false;
  if (gSyncsLeft.load() == 0) {
    error_ = ENOSPC;
    return false;
  }
  if (gSyncsLeft.load() > 0) gSyncsLeft.fetch_sub(1);
  char depth[48];
  const int len = std::snprintf(depth, sizeof depth, "# sieved to %" PRIu64 "\n", p);
  errno = 0;
  if ((!pending_.empty() && std::fwrite(pending_.data(), 1, pending_.size(), out_) != pending_.size()) ||
      std::fwrite(depth, 1, static_cast<std::size_t>(len), out_) != static_cast<std::size_t>(len) ||
      std::fflush(out_) != 0 || ::fsync(::fileno(out_)) != 0) {
    error_ = errno != 0 ? errno : EIO;
    return false;
  }
  pending_.clear();
  return true;
}

void FactorFileWriter::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (out_ != nullptr) std::fclose(out_);
  out_ = nullptr;
}

std::uint64_t FactorFileWriter::LinesWritten() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

std::string FactorFileWriter::FailureText() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return "Unable to write factor file " + name_ + " - " + SystemErrorText(error_ != 0 ? error_ : EIO);
}

}  // namespace parvex

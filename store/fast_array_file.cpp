// Loader and writer of the fast array lists, in the candidate text formats
// (the sieve's header, ABC, ABCD: store/candidate_format.hpp). The loader
// reads the file in 1 MiB blocks and takes each line under the readers' one
// rule (store/candidate_line.hpp), so a malformed, binary or
// over-long line, an even k or an n out of range is refused with its text
// quoted instead of being half-converted; the lists are then
// sorted (std::sort, only where a list is out of order, so a file written by
// this system costs one linear check) and duplicate k are dropped, since the
// striker marks only the first of equal entries. The writer formats integers
// by hand into a 1 MiB TextSink and replaces the output through a temporary
// file, so a full disk or a crash mid-write leaves the previous file whole.
// Cost: one pass over the file each way, O(c log c) per unsorted list.
#include "store/fast_array_file.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ground/run.hpp"
#include "ground/status.hpp"
#include "platform/sys_error.hpp"
#include "store/candidate_format.hpp"
#include "store/candidate_line.hpp"
#include "store/safe_file.hpp"
#include "store/text_file.hpp"
#include "store/text_sink.hpp"

namespace parvex {

namespace {

// Longest line the candidate format allows, its line break included: what
// one line read of the text file wrapper returns in one piece.
constexpr std::size_t MaxLineChars = TextFileC::LineChars;
constexpr std::size_t ReadBlock = 1 << 20;
constexpr std::size_t WriteBlock = 1 << 20;

// Hands out the lines of a file read in large blocks. A line comes back
// without its line break (CR LF and LF alike); `broken` tells whether it had
// one. A line longer than the block comes back cut at the block's size and
// flagged over-long. A read error ends the file like its end would.
class LineReader {
 public:
  ~LineReader() {
    if (file_ != nullptr) std::fclose(file_);
  }
  bool Open(const std::string& name) {
    file_ = std::fopen(name.c_str(), "rb");
    if (file_ == nullptr) return false;
    buf_.reset(new char[ReadBlock]);
    return true;
  }
  bool Next(std::string_view& text, bool& broken) {
    for (;;) {
      const char* from = buf_.get() + begin_;
      const void* nl = std::memchr(from, '\n', end_ - begin_);
      if (nl != nullptr) {
        std::size_t len = static_cast<const char*>(nl) - from;
        begin_ += len + 1;
        if (len > 0 && from[len - 1] == '\r') --len;
        text = std::string_view(from, len);
        broken = true;
        return true;
      }
      if (eof_ || end_ - begin_ == ReadBlock) {
        if (begin_ == end_) return false;
        text = std::string_view(from, end_ - begin_);
        begin_ = end_;
        broken = false;
        return true;
      }
      std::memmove(buf_.get(), from, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
      std::size_t got = std::fread(buf_.get() + end_, 1, ReadBlock - end_, file_);
      end_ += got;
      if (got == 0) eof_ = true;
    }
  }

 private:
  std::FILE* file_ = nullptr;
  std::unique_ptr<char[]> buf_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool eof_ = false;
};

// A line as the user should see it in a message: at most one line read's
// worth, its line break kept, control bytes shown as '?' so binary junk
// cannot garble the log.
std::string Quoted(std::string_view text, bool broken) {
  std::string s(text.substr(0, MaxLineChars));
  for (char& ch : s)
    if ((static_cast<unsigned char>(ch) < 0x20 && ch != '\t') || ch == 0x7f) ch = '?';
  if (broken && text.size() < MaxLineChars) s += '\n';
  return s;
}

}  // namespace

bool LoadFastArray(SieveJob& job, std::uint64_t* const* lists, std::uint64_t nLists) {
  const std::string& name = job.InputFile;
  LineReader in;
  if (!in.Open(name)) {
    PostFailureF("Unable to open input file %s.", name.c_str());
    return false;
  }
  PostStatusF("Loading candidates from input file %s.", name.c_str());

  std::uint64_t kBase = FaKMask;
  std::string_view text;
  bool broken = false;
  CandidateDecoder decoder;
  const CandidateDecoder::Head head = !in.Next(text, broken) || text.size() + (broken ? 1 : 0) > MaxLineChars
                                          ? CandidateDecoder::Head::Unknown
                                          : decoder.Start(text);
  if (head != CandidateDecoder::Head::Ok) {
    PostFailure(head == CandidateDecoder::Head::BadTester
                    ? TesterHeaderRefusal(name, std::string(text) + (broken ? "\n" : ""))
                    : "Unable to parse first line of data file.");
    return false;
  }

  std::uint64_t current = 0;  // list being filled
  std::uint64_t filled = 0;   // entries it holds so far
  std::uint64_t lineNumber = 1;
  // One candidate of the line just read, under the same rule as the bitmap
  // resume and the text combine, so a file one of them takes is taken by all.
  auto place = [&](LineVerdict verdict, std::uint64_t uk, std::uint64_t un) {
    if (verdict == LineVerdict::Malformed) {
      PostFailureF("Bad line in file %s - '%s'", name.c_str(), Quoted(text, broken).c_str());
      return false;
    }
    if (verdict != LineVerdict::Ok) {
      PostFailure(LineRefusal(verdict, name, lineNumber, std::string(text) + (broken ? "\n" : "")));
      return false;
    }
    const std::int64_t n = static_cast<std::int64_t>(un);
    // Any bit from 56 up is beyond the entry's k field.
    if (uk > FaKMask) {
      PostFailureF("K value in line is too large for this implementation - '%s'", Quoted(text, broken).c_str());
      return false;
    }
    if (uk < kBase) kBase = uk;
    // Lists that hold their count are done; an empty list is passed over
    // rather than written past its end.
    while (current < nLists && filled == lists[current][0]) {
      ++current;
      filled = 0;
    }
    if (current == nLists) {
      PostFailure("File consistency error, all expected values were loaded with another value present");
      return false;
    }
    const std::int64_t expected = static_cast<std::int64_t>(job.NMin + current);
    if (n != expected) {
      PostFailureF("Expected n=%" PRId64 ", received %" PRId64 ", in line '%s'", expected, n,
                   Quoted(text, broken).c_str());
      return false;
    }
    lists[current][2 + filled] = uk;
    ++filled;
    return true;
  };
  std::uint64_t uk = 0;
  std::uint64_t un = 0;
  LineVerdict verdict = LineVerdict::Ok;
  // An ABCD file names its first candidate in its first line.
  if (decoder.FirstCandidate(verdict, uk, un) && !place(verdict, uk, un)) return false;
  while (in.Next(text, broken)) {
    ++lineNumber;
    verdict = text.size() + (broken ? 1 : 0) > MaxLineChars ? LineVerdict::Malformed : decoder.Next(text, uk, un);
    if (!place(verdict, uk, un)) return false;
  }
  // A file that shrank since the range scan would leave zero entries behind,
  // which the index and the striker cannot place.
  while (current < nLists && filled == lists[current][0]) {
    ++current;
    filled = 0;
  }
  if (current != nLists) {
    PostFailure("File consistency error, fewer values were loaded than expected");
    return false;
  }
  PostStatusText("File loaded, sorting array");

  std::int64_t total = 0;
  for (std::uint64_t i = 0; i < nLists; ++i) {
    std::uint64_t* list = lists[i];
    std::uint64_t* first = list + 2;
    std::uint64_t* last = first + list[0];
    if (!std::is_sorted(first, last)) std::sort(first, last);
    std::uint64_t* unique = std::unique(first, last);
    if (unique != last) {
      list[0] = static_cast<std::uint64_t>(unique - first);
      *unique = ~std::uint64_t(0);  // the end mark follows the last entry
    }
    list[1] = list[0] > 0 ? first[list[0] - 1] : 0;
    total += static_cast<std::int64_t>(list[0]);
  }
  job.KBase = kBase;
  job.CandidatesLeft.store(total);
  return true;
}

bool WriteFastArray(const SieveRun& run, std::uint64_t p) {
  PostStatusText("Writing array output file");
  SafeOutputFile out;
  if (!out.Open(run.OutputName)) {
    PostFailure(out.FailureText("cand output file"));
    return false;
  }
  std::int64_t count = 0;
  TextSink sink(out.Stream(), WriteBlock);
  CandidateWriter writer(sink, run.Format, run.FormMask, p);
  for (std::uint64_t i = 0; i < run.NCount && sink.Ok(); ++i) {
    std::uint64_t* list = run.FaLists[i];
    writer.Row(run.NMin + i);
    const std::uint64_t c = list[0];
    for (std::uint64_t j = 0; j < c; ++j) {
      // Workers may still be striking while a checkpoint is written.
      const std::uint64_t v = std::atomic_ref<std::uint64_t>(list[2 + j]).load(std::memory_order_relaxed);
      if (v & FaStruck) continue;
      writer.Add(v & FaKMask);
      ++count;
    }
  }
  if (!sink.Flush()) {
    out.Abandon();
    PostFailure(OutputFailureText(run.OutputName, OutputStep::Write, sink.Error(), "cand output file"));
    return false;
  }
  if (!out.Commit()) {
    PostFailure(out.FailureText("cand output file"));
    return false;
  }
  PostStatusF("p=%" PRId64 ", %" PRId64 " candidates written.", static_cast<std::int64_t>(p), count);
  return true;
}

}  // namespace parvex

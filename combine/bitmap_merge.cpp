// Multi-Math merge: header check, then the minus and the plus reference files
// ANDed word by word. The inputs are read with plain read(2) calls into two
// 32,768-byte buffers; the output goes through a temporary file. Cost: one
// read of each input byte and one write of each output byte.
#include "combine/bitmap_merge.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "combine/same_file.hpp"
#include "ground/run.hpp"
#include "ground/status.hpp"
#include "platform/sys_error.hpp"
#include "store/candidate_line.hpp"
#include "store/multimath_files.hpp"
#include "store/safe_file.hpp"
#include "store/text_file.hpp"

namespace parvex {

namespace {

inline std::int64_t I64(std::uint64_t v) { return static_cast<std::int64_t>(v); }

class InputFd {
 public:
  ~InputFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool Open(const std::string& name) {
    // O_NONBLOCK: a FIFO is refused by the file checks instead of waited on.
    fd_ = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    return fd_ >= 0;
  }
  int Fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// Reads exactly size bytes. A file that ends early (shortened while the merge
// runs) is a failure too, or stale buffer bytes would be written as data.
bool ReadFully(int fd, unsigned char* buf, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::read(fd, buf + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = EIO;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The messages of one side (minus or plus) of the merge.
struct RefSide {
  const char* ext;
  const char* openInput;
  const char* openMerge;
  const char* openOutput;
  const char* sizeInput;
  const char* sizeMerge;
  const char* sizesDiffer;
  const char* notAligned;
  const char* readInput;
  const char* readMerge;
  const char* write;
};

constexpr RefSide MinusSide{MinusRefExtension,
                            "Open of input minus reference file failed - %s",
                            "Open of merge minus reference file failed - %s",
                            "Open of output minus reference file failed - %s",
                            "Unable to get size of input minus reference file.",
                            "Unable to get size of merge minus reference file.",
                            "MinusRef files are not the same size.",
                            "MinusRef file sizes are not qword aligned.",
                            "Read of input minus reference file failed - %s",
                            "Read of merge minus reference file failed - %s",
                            "Write of minus reference file failed - %s"};

constexpr RefSide PlusSide{PlusRefExtension,
                           "Open of input plus reference file failed - %s",
                           "Open of merge plus reference file failed - %s",
                           "Open of output plus reference file failed - %s",
                           "Unable to get size of input plus reference file.",
                           "Unable to get size of merge plus reference file.",
                           "PlusRef files are not the same size.",
                           "PlusRef file sizes are not qword aligned.",
                           "Read of input plus reference file failed - %s",
                           "Read of merge plus reference file failed - %s",
                           "Write of plus reference file failed - %s"};

// The messages carry the system's text as an argument, never as a format.
void PostSystemFailure(const char* format) {
  std::string text = SystemErrorText();
  PostFailure(Format(format, text.c_str()));
}

// A reference file that could not be finished or published: a failed write
// keeps the side's own message, a failed sync or rename says so.
void PostOutputFailure(const RefSide& side, const SafeOutputFile& out) {
  if (out.FailedStep() == OutputStep::Write)
    PostFailure(Format(side.write, SystemErrorText(out.FailedError()).c_str()));
  else
    PostFailure(out.FailureText());
}

// ANDs InputFile + ext with MergeFile + ext into a finished (not yet
// published) temporary file for OutputFile + ext.
bool MergeReferenceFiles(const SieveJob& job, const RefSide& side, std::uint64_t expected, SafeOutputFile& out,
                         std::vector<std::uint64_t>& a, std::vector<std::uint64_t>& b) {
  InputFd in;
  InputFd merge;
  if (!in.Open(job.InputFile + side.ext)) {
    PostSystemFailure(side.openInput);
    return false;
  }
  if (!merge.Open(job.MergeFile + side.ext)) {
    PostSystemFailure(side.openMerge);
    return false;
  }
  if (!out.Open(job.OutputFile + side.ext)) {
    PostSystemFailure(side.openOutput);
    return false;
  }
  struct stat inStat {};
  struct stat mergeStat {};
  if (::fstat(in.Fd(), &inStat) != 0) {
    PostFailure(side.sizeInput);
    return false;
  }
  if (::fstat(merge.Fd(), &mergeStat) != 0) {
    PostFailure(side.sizeMerge);
    return false;
  }
  if (inStat.st_size != mergeStat.st_size) {
    PostFailure(side.sizesDiffer);
    return false;
  }
  if (inStat.st_size % 8 != 0) {
    PostFailure(side.notAligned);
    return false;
  }
  // Equal sizes are not enough: the resume reads a bitmap of the header's
  // shape from a regular file, and would refuse a set made of anything else.
  for (auto [st, message] : {std::pair{&inStat, side.readInput}, std::pair{&mergeStat, side.readMerge}}) {
    if (const std::string why = ReferenceFileFault(*st, expected); !why.empty()) {
      PostFailure(Format(message, why.c_str()));
      return false;
    }
  }

  auto* bufA = reinterpret_cast<unsigned char*>(a.data());
  auto* bufB = reinterpret_cast<unsigned char*>(b.data());
  std::uint64_t remaining = static_cast<std::uint64_t>(inStat.st_size);
  while (remaining > 0) {
    std::size_t block = remaining < MergeBlockBytes ? static_cast<std::size_t>(remaining) : MergeBlockBytes;
    if (!ReadFully(in.Fd(), bufA, block)) {
      PostSystemFailure(side.readInput);
      return false;
    }
    if (!ReadFully(merge.Fd(), bufB, block)) {
      PostSystemFailure(side.readMerge);
      return false;
    }
    std::size_t words = block / 8;
    for (std::size_t w = 0; w < words; ++w) a[w] &= b[w];
    if (std::fwrite(bufA, 1, block, out.Stream()) != block || std::ferror(out.Stream())) {
      PostSystemFailure(side.write);
      return false;
    }
    remaining -= block;
  }
  // A full disk often shows only when the last buffer is flushed.
  if (!out.Finish()) {
    PostOutputFailure(side, out);
    return false;
  }
  return true;
}

}  // namespace

bool MergeMultiMathSets(SieveJob& job) {
  PostStatusF("Merging bitmaps %s and %s into %s", job.InputFile.c_str(), job.MergeFile.c_str(),
              job.OutputFile.c_str());
  if (!CheckCombineNamesGiven(job)) return false;
  for (const char* ext : {"", MinusRefExtension, PlusRefExtension}) {
    if (!CheckOutputIsNotInput(job.OutputFile + ext, job.InputFile + ext, job.MergeFile + ext)) return false;
  }

  TextFileC inHeaderFile;
  TextFileC mergeHeaderFile;
  inHeaderFile.SetName(job.InputFile);
  mergeHeaderFile.SetName(job.MergeFile);
  if (!inHeaderFile.OpenRead()) {
    PostFailureF("Unable to open input file %s.", job.InputFile.c_str());
    return false;
  }
  if (!mergeHeaderFile.OpenRead()) {
    PostFailureF("Unable to open merge file %s.", job.MergeFile.c_str());
    return false;
  }
  std::string line;
  if (inHeaderFile.ReadLine(line) != LineRead::Line || !IsMultiMathHeader(line)) {
    PostFailureF("Input file %s is not a Multi-Math file.", job.InputFile.c_str());
    return false;
  }
  if (mergeHeaderFile.ReadLine(line) != LineRead::Line || !IsMultiMathHeader(line)) {
    PostFailureF("Input merge file %s is not a Multi-Math file.", job.MergeFile.c_str());
    return false;
  }

  // Both headers are read as the resume reads them, so the merge never writes
  // a set its own resume refuses.
  MultiMathParams in;
  MultiMathParams merge;
  if (!ReadMultiMathParams(inHeaderFile, in)) {
    PostFailure("Unable to parse parameters from input file.");
    return false;
  }
  job.GeneratorP.store(in.p);
  job.KMin = in.kMin;
  job.KMax = in.kMax;
  job.NMin = in.nMin;
  job.NMax = in.nMax;
  if (!ReadMultiMathParams(mergeHeaderFile, merge)) {
    PostFailure("Unable to parse parameters from input merge file.");
    return false;
  }
  for (auto [params, name] : {std::pair{&in, &job.InputFile}, std::pair{&merge, &job.MergeFile}}) {
    if (const std::string fault = MultiMathParamsFault(*params); !fault.empty()) {
      PostFailureF("Multi-Math set %s cannot be resumed - %s", name->c_str(), fault.c_str());
      return false;
    }
  }

  // Rows start at k = 3 in every set, so equal K Max, N Min and N Max mean
  // the same row width and count: the reference files match word for word
  // whatever K Min was.
  if (in.kMax != merge.kMax) {
    PostFailureF("K Max mismatch between input and merge file, input kMax=%" PRId64 ", merge kMax=%" PRId64,
                 I64(in.kMax), I64(merge.kMax));
    return false;
  }
  if (in.nMin != merge.nMin) {
    PostFailureF("N Min mismatch between input and merge file, input nMin=%" PRId64 ", merge nMin=%" PRId64,
                 I64(in.nMin), I64(merge.nMin));
    return false;
  }
  if (in.nMax != merge.nMax) {
    PostFailureF("N Max mismatch between input and merge file, input nMax=%" PRId64 ", merge nMax=%" PRId64,
                 I64(in.nMax), I64(merge.nMax));
    return false;
  }
  std::uint64_t outP = std::max(in.p, merge.p);
  PostStatusF("Input p=%" PRId64 ", merge p=%" PRId64 ", output p will be %" PRId64, I64(in.p), I64(merge.p),
              I64(outP));

  SafeOutputFile header;
  if (!header.Open(job.OutputFile)) {
    PostFailure(header.FailureText());
    return false;
  }
  std::fprintf(header.Stream(),
               "Multi-Math, see individual files.\n"
               "The MinusRef and PlusRef files are used to reload the sieve data.\n"
               "%" PRId64 "|%" PRId64 "|%" PRId64 "|%" PRId64 "|%" PRId64,
               I64(outP), I64(in.kMin), I64(in.kMax), I64(in.nMin), I64(in.nMax));
  if (!header.Finish()) {
    PostFailure(header.FailureText());
    return false;
  }

  std::vector<std::uint64_t> a(MergeBlockBytes / 8);
  std::vector<std::uint64_t> b(MergeBlockBytes / 8);
  SafeOutputFile minus;
  SafeOutputFile plus;
  const std::uint64_t refBytes = ReferenceFileBytes(in);
  if (!MergeReferenceFiles(job, MinusSide, refBytes, minus, a, b)) return false;
  if (!MergeReferenceFiles(job, PlusSide, refBytes, plus, a, b)) return false;

  // The header goes last, so it never names a set whose bitmaps are missing.
  for (SafeOutputFile* f : {&minus, &plus, &header}) {
    if (!f->Publish()) {
      PostFailure(f->FailureText());
      return false;
    }
  }
  PostStatusText("Merge of files completed.");
  return true;
}

}  // namespace parvex

// The Multi-Math set: the header file, the .MinusRef and .PlusRef rows and
// the nineteen per-form candidate files, written at checkpoints and at the end
// of a sieve, and read back on resume. Every file is written to a temporary
// name and renamed into place; the reference files are published before the
// header, so a crash or a full disk never leaves a header whose p is ahead of
// the bitmaps beside it. Cost: one pass over both bitmaps for the counts, one
// to write the rows, one to write all selected per-form files together.
#include "store/multimath_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <bit>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <memory>

#include "ground/run.hpp"
#include "ground/status.hpp"
#include "platform/sys_error.hpp"
#include "store/candidate_bitmap.hpp"
#include "store/candidate_format.hpp"
#include "store/candidate_line.hpp"
#include "store/safe_file.hpp"
#include "store/text_sink.hpp"

namespace parvex {

static_assert(std::endian::native == std::endian::little,
              "reference files hold the rows' 64-bit words in little-endian order as they lie in memory");

namespace {

inline std::int64_t I64(std::uint64_t v) { return static_cast<std::int64_t>(v); }

constexpr const char* kHeaderLine1 = "Multi-Math, see individual files.\n";
constexpr const char* kHeaderLine2 = "The MinusRef and PlusRef files are used to reload the sieve data.\n";

void PostCountsInMemory(std::uint64_t p, const FormCounts& c) {
  PostStatusF("Single:    p=%" PRId64 ", Minus=%" PRId64 ", Plus=%" PRId64 " - ", I64(p), I64(c[FcMinus]),
              I64(c[FcPlus]));
  PostStatusF("Double:    Twin=%" PRId64 ", SG=%" PRId64 ", CC=%" PRId64 " - ", I64(c[FcTwin]), I64(c[FcSG]),
              I64(c[FcCC]));
  PostStatusF("Triple:    TSG=%" PRId64 ", TCC=%" PRId64 ", CC1=%" PRId64 ", CC2=%" PRId64 " - ", I64(c[FcTSG]),
              I64(c[FcTCC]), I64(c[FcCC1]), I64(c[FcCC2]));
  PostStatusF("Quad/Spec: LM=%" PRId64 ", LP=%" PRId64 ", TorSG=%" PRId64 ", TorCC=%" PRId64 " - ", I64(c[FcLM]),
              I64(c[FcLP]), I64(c[FcTorSG]), I64(c[FcTorCC]));
  PostStatusF("Quad/Spec: TSGorCC1=%" PRId64 ", TCCorCC2=%" PRId64 ", TSGorCC1orTSM=%" PRId64 ", TCCorCC2orTCM=%" PRId64
              " - ",
              I64(c[FcTSGorCC1]), I64(c[FcTCCorCC2]), I64(c[FcTSGorCC1orTSM]), I64(c[FcTCCorCC2orTCM]));
}

// lines[i]: body lines written to the file of SaveFormFiles[i].
void PostLinesWritten(std::uint64_t p, const std::uint64_t* lines) {
  auto L = [&](MMForm f) { return I64(lines[static_cast<int>(f)]); };
  PostStatusF("Single:  p=%" PRId64 ", Minus=%" PRId64 ", Plus=%" PRId64 " - ", I64(p), L(MMForm::Minus),
              L(MMForm::Plus));
  PostStatusF("Double:  Twin=%" PRId64 ", SG=%" PRId64 ", CC=%" PRId64 " - ", L(MMForm::Twin), L(MMForm::SG),
              L(MMForm::CC));
  PostStatusF("Triple/Quad: TSG=%" PRId64 ", TCC=%" PRId64 ", CC1=%" PRId64 ", CC2=%" PRId64 ", LM=%" PRId64
              ", LP=%" PRId64 " - ",
              L(MMForm::TSG), L(MMForm::TCC), L(MMForm::CC1), L(MMForm::CC2), L(MMForm::LM), L(MMForm::LP));
  PostStatusF("Spec: TorSG=%" PRId64 ", TorCC=%" PRId64 " - ", L(MMForm::TorSG), L(MMForm::TorCC));
  PostStatusF("Spec: TSGorCC1=%" PRId64 ", TCCorCC2=%" PRId64 ", TSGorCC1orTSM=%" PRId64 ", TCCorCC2orTCM=%" PRId64
              " - ",
              L(MMForm::TSGorCC1), L(MMForm::TCCorCC2), L(MMForm::TSGorCC1orTSM), L(MMForm::TCCorCC2orTCM));
}

// The header file into its temporary file, finished but not yet published.
bool WriteHeaderTemp(SafeOutputFile& out, const SieveRun& run, std::uint64_t p) {
  if (!out.Open(run.OutputName)) {
    PostFailure(out.FailureText());
    return false;
  }
  std::fputs(kHeaderLine1, out.Stream());
  std::fputs(kHeaderLine2, out.Stream());
  std::fprintf(out.Stream(), "%" PRId64 "|%" PRId64 "|%" PRId64 "|%" PRId64 "|%" PRId64, I64(p), I64(run.KMin),
               I64(run.KMax), I64(run.NMin), I64(run.NMax));
  if (!out.Finish()) {
    PostFailure(out.FailureText());
    return false;
  }
  return true;
}

// The failed step of a reference file: "Open of minus reference file failed
// - reason", "Write of ...", or the common text for a failed sync or rename.
void PostReferenceFailure(const SafeOutputFile& out, const char* side) {
  const std::string reason = SystemErrorText(out.FailedError());
  if (out.FailedStep() == OutputStep::Open)
    PostFailureF("Open of %s reference file failed - %s", side, reason.c_str());
  else if (out.FailedStep() == OutputStep::Write)
    PostFailureF("Write of %s reference file failed - %s", side, reason.c_str());
  else
    PostFailure(out.FailureText());
}

// One bitmap's rows, row 0 (n = NMin - 1) first, into a finished temporary
// file. side is "minus" or "plus".
bool WriteReferenceTemp(SafeOutputFile& out, const std::string& name, std::uint64_t* const* rows, std::uint64_t count,
                        std::uint64_t rowBytes, const char* side) {
  if (!out.Open(name)) {
    PostReferenceFailure(out, side);
    return false;
  }
  bool written = true;
  for (std::uint64_t i = 0; i < count && written; ++i)
    written = std::fwrite(rows[i], 1, rowBytes, out.Stream()) == rowBytes;
  // Finish reports the stream's error with its errno, whether it showed in a
  // write or only when the buffer was flushed.
  if (!out.Finish()) {
    PostReferenceFailure(out, side);
    return false;
  }
  if (!written) {
    PostFailureF("Write of %s reference file failed - %s", side, SystemErrorText(EIO).c_str());
    return false;
  }
  return true;
}

// The header and both reference files, published minus, plus, header: the
// p a reader finds in the header is never ahead of either bitmap.
bool WriteResumeSet(const SieveRun& run, std::uint64_t p, const FormCounts* countsToPost) {
  SafeOutputFile header, minus, plus;
  if (!WriteHeaderTemp(header, run, p)) return false;
  if (countsToPost != nullptr) {
    PostStatusText("Counts in memory");
    PostCountsInMemory(p, *countsToPost);
  }
  const std::uint64_t rows = run.NCount + 2;
  if (!WriteReferenceTemp(minus, run.OutputName + MinusRefExtension, run.MinusRows, rows, run.RowBytes, "minus"))
    return false;
  if (!WriteReferenceTemp(plus, run.OutputName + PlusRefExtension, run.PlusRows, rows, run.RowBytes, "plus"))
    return false;
  if (!minus.Publish()) {
    PostReferenceFailure(minus, "minus");
    return false;
  }
  if (!plus.Publish()) {
    PostReferenceFailure(plus, "plus");
    return false;
  }
  if (!header.Publish()) {
    PostFailure(header.FailureText());
    return false;
  }
  return true;
}

// Every selected per-form file in one pass over the bitmaps; each is
// published only when all of them were written whole.
bool WritePerFormFiles(const SieveRun& run, std::uint64_t p, const bool* selected, std::uint64_t* lines) {
  struct Out {
    int index;
    SafeOutputFile file;
    std::unique_ptr<TextSink> sink;
    std::unique_ptr<CandidateWriter> writer;
  };
  std::array<Out, MMFormCount> outs;
  int used = 0;
  for (int i = 0; i < MMFormCount; ++i) {
    if (!selected[i]) continue;
    const SaveFormFile& ff = SaveFormFiles[i];
    Out& o = outs[used];
    const std::string name = run.OutputName + ff.Extension;
    if (!o.file.Open(name)) {
      PostFailure(o.file.FailureText());
      return false;
    }
    o.index = i;
    o.sink = std::make_unique<TextSink>(o.file.Stream(), std::size_t(256) << 10);
    // The files of the "or" forms carry the number all their alternatives
    // share (mask 2 or 1): in ABC and ABCD that number alone, which a tester
    // can settle before the rest of the form is looked at.
    o.writer = std::make_unique<CandidateWriter>(*o.sink, run.Format, ff.HeaderMask, p);
    ++used;
  }

  if (run.KMax >= 3) {
    const std::uint64_t bits = BitsFor(run.KMax);
    const std::uint64_t words = (bits + 63) / 64;
    const std::uint64_t tailMask = bits % 64 == 0 ? ~std::uint64_t(0) : (std::uint64_t(1) << (bits % 64)) - 1;
    for (std::uint64_t i = 0; i < run.NCount; ++i) {
      for (int s = 0; s < used; ++s) outs[s].writer->Row(run.NMin + i);
      const std::uint64_t *m0 = run.MinusRows[i], *m1 = run.MinusRows[i + 1], *m2 = run.MinusRows[i + 2];
      const std::uint64_t *p0 = run.PlusRows[i], *p1 = run.PlusRows[i + 1], *p2 = run.PlusRows[i + 2];
      for (std::uint64_t wi = 0; wi < words; ++wi) {
        const std::uint64_t mask = wi + 1 == words ? tailMask : ~std::uint64_t(0);
        // Every form needs the minus or the plus number of n itself, so
        // masking those two words keeps the spare bits out of every form.
        const FormWords w{m0[wi], m1[wi] & mask, m2[wi], p0[wi], p1[wi] & mask, p2[wi]};
        if ((w.m | w.p) == 0) continue;
        const std::uint64_t kWord = 3 + 128 * wi;
        for (int s = 0; s < used; ++s) {
          Out& o = outs[s];
          std::uint64_t b = FormWord(SaveFormFiles[o.index].Form, w);
          lines[o.index] += static_cast<std::uint64_t>(std::popcount(b));
          while (b != 0) {
            o.writer->Add(kWord + 2 * static_cast<std::uint64_t>(std::countr_zero(b)));
            b &= b - 1;
          }
        }
      }
    }
  }

  for (int s = 0; s < used; ++s) {
    Out& o = outs[s];
    if (!o.sink->Flush()) {
      PostFailure(OutputFailureText(o.file.FinalName(), OutputStep::Write, o.sink->Error()));
      return false;
    }
    if (!o.file.Finish()) {
      PostFailure(o.file.FailureText());
      return false;
    }
  }
  for (int s = 0; s < used; ++s) {
    if (!outs[s].file.Publish()) {
      PostFailure(outs[s].file.FailureText());
      return false;
    }
  }
  return true;
}

// Reads count rows of rowBytes bytes from name. The file must be exactly the
// size of the bitmap: a short one (cut off by a crash or a copy) would
// otherwise load as rows without candidates and lose them silently.
bool LoadReference(const std::string& name, std::uint64_t* const* rows, std::uint64_t count, std::uint64_t rowBytes,
                   const char* side) {
  // O_NONBLOCK: a FIFO in the file's place must be refused, not waited on.
  // It does not change reads of a regular file.
  int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    PostFailureF("Open of %s reference file failed - %s", side, SystemErrorText().c_str());
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    PostFailureF("Read of %s reference file failed - %s", side, SystemErrorText().c_str());
    ::close(fd);
    return false;
  }
  if (const std::string why = ReferenceFileFault(st, count * rowBytes); !why.empty()) {
    PostFailureF("Read of %s reference file failed - %s", side, why.c_str());
    ::close(fd);
    return false;
  }
  for (std::uint64_t i = 0; i < count; ++i) {
    char* dst = reinterpret_cast<char*>(rows[i]);
    std::uint64_t got = 0;
    while (got < rowBytes) {
      ssize_t n = ::read(fd, dst + got, rowBytes - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        PostFailureF("Read of %s reference file failed - %s", side, SystemErrorText().c_str());
        ::close(fd);
        return false;
      }
      if (n == 0) {
        // Shortened since its size was checked: the rows left would load empty.
        PostFailureF("Read of %s reference file failed - the file ended early.", side);
        ::close(fd);
        return false;
      }
      got += static_cast<std::uint64_t>(n);
    }
  }
  ::close(fd);
  return true;
}

}  // namespace

bool IsMultiMathHeader(const std::string& firstLine) {
  std::size_t len = firstLine.size();
  if (len > 0 && firstLine[len - 1] == '\n') --len;
  if (len > 0 && firstLine[len - 1] == '\r') --len;
  return len > 10 && firstLine.compare(0, 10, "Multi-Math") == 0;
}

bool WriteMultiMathCheckpoint(const SieveRun& run, std::uint64_t p) {
  PostStatusText("Writing bitmap checkpoint files");
  if (!WriteResumeSet(run, p, nullptr)) return false;
  PostStatusText("Calculating Stats");
  PostCountsInMemory(p, CountForms(run));
  return true;
}

bool WriteMultiMathOutput(const SieveRun& run, std::uint64_t p) {
  PostStatusText("Writing bitmap output files");
  const FormCounts counts = CountForms(run);
  if (!WriteResumeSet(run, p, &counts)) return false;

  // Read afresh: the Options dialog may change the selection while a sieve runs.
  bool selected[MMFormCount];
  bool any = false;
  for (int i = 0; i < MMFormCount; ++i) {
    selected[i] = run.SaveForms != nullptr && (*run.SaveForms)[SaveFormFiles[i].Flag - 1].load() != 0;
    any = any || selected[i];
  }
  if (!any) {
    PostStatusText("No save files selected, only binary MinusRef and PlusRef saved.");
    return true;
  }
  std::uint64_t lines[MMFormCount] = {};
  if (!WritePerFormFiles(run, p, selected, lines)) return false;
  PostStatusText("Data written to files");
  PostLinesWritten(p, lines);
  return true;
}

bool ReadMultiMathParams(TextFileC& file, MultiMathParams& params) {
  std::string line2, line3;
  const LineRead read2 = file.ReadLine(line2);
  const LineRead read3 = read2 == LineRead::Line ? file.ReadLine(line3) : LineRead::Bad;
  file.Close();
  std::uint64_t v[5];
  if (read3 != LineRead::Line || !ParseMultiMathParams(line3, v)) return false;
  params = MultiMathParams{v[0], v[1], v[2], v[3], v[4]};
  return true;
}

std::string MultiMathParamsFault(const MultiMathParams& params) {
  // Rows of a Multi-Math bitmap start at k = 3, as the resume sets KBase.
  return SieveRangeFault(params.kMin, params.kMax, 3, params.nMin, params.nMax);
}

std::uint64_t ReferenceFileBytes(const MultiMathParams& params) {
  std::uint64_t rows = 0;
  std::uint64_t bytes = 0;
  if (params.nMax < params.nMin || __builtin_add_overflow(params.nMax - params.nMin, 3, &rows) ||
      __builtin_mul_overflow(rows, RowBytesFor(params.kMax), &bytes))
    return ~std::uint64_t(0);
  return bytes;
}

std::string ReferenceFileFault(const struct stat& st, std::uint64_t expected) {
  if (!S_ISREG(st.st_mode)) return "the file is not a regular file.";
  if (static_cast<std::uint64_t>(st.st_size) != expected)
    return Format("the file holds %" PRId64 " bytes, the bitmap needs %" PRId64 ".",
                  static_cast<std::int64_t>(st.st_size), I64(expected));
  return {};
}

bool MultiMathHeaderScan(TextFileC& file, SieveJob& job) {
  MultiMathParams params;
  if (!ReadMultiMathParams(file, params)) {
    PostFailure("Unable to parse parameters from Multi-Math file.");
    return false;
  }
  job.KMin = params.kMin;
  job.KMax = params.kMax;
  job.NMin = params.nMin;
  job.NMax = params.nMax;
  job.KBase = 3;
  job.MathType = MathMultiMath;
  job.FormMask = FormMaskOfMathType(MathMultiMath);
  job.MultiMath = 1;
  const std::uint64_t resumeP = job.UseStartStop ? job.StartP : params.p;
  job.GeneratorP.store(resumeP);
  job.CurrentP.store(resumeP);
  PostStatusF("%c %" PRId64 " %" PRId64 " %" PRId64 " %" PRId64 " %d", '&', I64(job.KMin), I64(job.KMax), I64(job.NMin),
              I64(job.NMax), job.MathType);
  return true;
}

bool LoadReferenceFiles(const SieveRun& run, SieveJob& job) {
  const std::uint64_t rows = run.NCount + 2;
  if (!LoadReference(job.InputFile + MinusRefExtension, run.MinusRows, rows, run.RowBytes, "minus")) return false;
  const std::int64_t left = run.KMax >= 3 ? CountCandidates(run.MinusRows + 1, run.NCount, BitsFor(run.KMax)) : 0;
  job.CandidatesLeft.store(left);
  if (!LoadReference(job.InputFile + PlusRefExtension, run.PlusRows, rows, run.RowBytes, "plus")) return false;
  PostStatusF(" - p:%" PRId64 ";  Minus cand: %" PRId64 ";  k: %" PRId64 " to %" PRId64 ";  n: %" PRId64 " to %" PRId64,
              I64(job.GeneratorP.load()), left, I64(job.KMin), I64(job.KMax), I64(job.NMin), I64(job.NMax));
  return true;
}

}  // namespace parvex

// Candidate text files: the range scan and the bitmap load of a file to
// resume, and the writer of a single-form bitmap. The writer formats the body
// by hand into a large buffer and publishes the file by rename, so a save
// costs little more than the disk and a failed or killed save leaves the
// previous file whole. A resume reads its file once: the range scan keeps
// the candidates it read (within a memory cap) and the bitmap load sets the
// bits from them; past the cap, and for Multi-Math reference files, the load
// reads the file again.
#include "store/candidate_file.hpp"

#include <algorithm>
#include <bit>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "ground/run.hpp"
#include "ground/status.hpp"
#include "store/candidate_bitmap.hpp"
#include "store/candidate_format.hpp"
#include "store/candidate_line.hpp"
#include "store/multimath_files.hpp"
#include "store/safe_file.hpp"
#include "store/text_file.hpp"
#include "store/text_sink.hpp"

namespace parvex {

namespace {

inline std::int64_t I64(std::uint64_t v) { return static_cast<std::int64_t>(v); }

// Reads the first line into the decoder; false after posting why it is no
// candidate file header of any format.
bool StartDecoder(CandidateDecoder& decoder, LineRead read, const std::string& line, const std::string& fileName) {
  const CandidateDecoder::Head head = read == LineRead::Line ? decoder.Start(line) : CandidateDecoder::Head::Unknown;
  if (head == CandidateDecoder::Head::Ok) return true;
  PostFailure(head == CandidateDecoder::Head::BadTester ? TesterHeaderRefusal(fileName, line)
                                                        : "Unable to parse first line of data file.");
  return false;
}

// Hands every candidate of the file, the one of its first line (an ABCD
// block) included, to take(k, n) under the readers' one rule; lineNumber
// counts the lines read (1 is the first). False after posting why a line is
// refused, or when take refused one.
template <class Take>
bool ForEachCandidate(TextFileC& file, CandidateDecoder& decoder, const std::string& fileName,
                      const std::string& firstLine, std::uint64_t& lineNumber, Take take) {
  std::uint64_t k = 0, n = 0;
  LineVerdict verdict = LineVerdict::Ok;
  lineNumber = 1;
  if (decoder.FirstCandidate(verdict, k, n)) {
    if (verdict != LineVerdict::Ok) {
      PostFailure(LineRefusal(verdict, fileName, lineNumber, firstLine));
      return false;
    }
    if (!take(k, n)) return false;
  }
  std::string line;
  LineRead read;
  while ((read = file.ReadLine(line)) != LineRead::End) {
    ++lineNumber;
    verdict = read == LineRead::Bad ? LineVerdict::Malformed : decoder.Next(line, k, n);
    if (verdict != LineVerdict::Ok) {
      PostFailure(LineRefusal(verdict, fileName, lineNumber, line));
      return false;
    }
    if (!take(k, n)) return false;
  }
  return true;
}

void ClearRows(std::uint64_t* const* rows, std::uint64_t count, std::uint64_t rowBytes) {
  if (rows == nullptr) return;
  for (std::uint64_t i = 0; i < count; ++i) std::memset(rows[i], 0, rowBytes);
}

// Candidates of every set bit of rows 0 .. nCount-1 (n = nMin + row), by n and
// then k, k from kBase (bit 0) to kMax only. Returns their number.
std::uint64_t WriteBitmapBody(CandidateWriter& writer, std::uint64_t* const* rows, std::uint64_t nCount,
                              std::uint64_t nMin, std::uint64_t kBase, std::uint64_t kMax) {
  if (kMax < kBase) return 0;
  const std::uint64_t bits = BitsFor(kMax, kBase);
  const std::uint64_t words = (bits + 63) / 64;
  const std::uint64_t tailMask = bits % 64 == 0 ? ~std::uint64_t(0) : (std::uint64_t(1) << (bits % 64)) - 1;
  std::uint64_t count = 0;
  for (std::uint64_t r = 0; r < nCount; ++r) {
    writer.Row(nMin + r);
    const std::uint64_t* row = rows[r];
    for (std::uint64_t wi = 0; wi < words; ++wi) {
      std::uint64_t w = row[wi];
      if (wi + 1 == words) w &= tailMask;
      const std::uint64_t kWord = kBase + 128 * wi;
      while (w != 0) {
        writer.Add(kWord + 2 * static_cast<std::uint64_t>(std::countr_zero(w)));
        w &= w - 1;
        ++count;
      }
    }
  }
  return count;
}

// Sets the bit of (k, n) in a single-form run whose rows hold words words;
// false after posting why the candidate has no bit.
bool SetCandidateBit(const SieveRun& run, std::uint64_t words, std::uint64_t k, std::uint64_t n) {
  // k is odd here (the rule refuses an even k, which has no bit of its own);
  // a k below the row's base (k = 1 among them) has no bit either.
  const std::uint64_t bit = BitOfK(k, run.KBase);
  if (k < run.KBase || (bit >> 6) >= words) {
    PostFailure("Invalid K value in input file");
    return false;
  }
  const std::uint64_t row = n - run.NMin;
  if (row >= run.NCount) {
    PostFailure("Invalid N value in input file");
    return false;
  }
  SetBit(run.MinusRows[row], bit);
  return true;
}

// The count and the status line once a single-form bitmap is loaded.
void FinishLoad(const SieveRun& run, SieveJob& job) {
  const std::int64_t left =
      run.KMax >= run.KBase ? CountCandidates(run.MinusRows, run.NCount, BitsFor(run.KMax, run.KBase)) : 0;
  job.CandidatesLeft.store(left);
  PostStatusF(" - p:%" PRId64 "; cand: %" PRId64 ";  k: %" PRId64 " to %" PRId64 ";  n: %" PRId64 " to %" PRId64,
              I64(job.GeneratorP.load()), left, I64(job.KMin), I64(job.KMax), I64(job.NMin), I64(job.NMax));
}

}  // namespace

void KeptCandidates::Begin(std::uint64_t fileBytes) {
  Release();
  dropped_ = false;
  // A candidate takes at least 2 bytes of the file (an ABCD step "2\n") and,
  // in a sorted file, one word: room for them all at once spares the copies
  // of a growing vector. Pages the file does not fill are never touched.
  words_.reserve(std::min(fileBytes / 2, cap_ / sizeof(std::uint16_t)) + 1);
}

void KeptCandidates::Release() {
  complete_ = false;
  std::vector<std::uint16_t>().swap(words_);
  std::vector<std::uint64_t>().swap(runN_);
  std::vector<std::uint64_t>().swap(runEnd_);
}

void KeptCandidates::Drop() {
  Release();
  dropped_ = true;
}

bool RangeScan(SieveJob& job, KeptCandidates* keep) {
  if (keep != nullptr) keep->Release();
  job.KBase = 3;
  job.KMax = 0;
  job.NMin = static_cast<std::uint64_t>(INT64_MAX);
  job.KMin = static_cast<std::uint64_t>(INT64_MAX);
  job.NMax = 0;
  job.FormMask = 3;
  job.MathType = -1;
  job.NCounts.clear();

  TextFileC file;
  file.SetName(job.InputFile);
  if (!file.OpenRead()) {
    PostFailureF("Unable to open input file %s.", job.InputFile.c_str());
    return false;
  }
  PostStatusF("Getting range of candidates in input file %s.", job.InputFile.c_str());

  std::string line;
  LineRead read = file.ReadLine(line);
  if (read == LineRead::Line && IsMultiMathHeader(line)) return MultiMathHeaderScan(file, job);

  CandidateDecoder decoder;
  if (!StartDecoder(decoder, read, line, job.InputFile)) return false;
  if (keep != nullptr) {
    std::error_code error;
    const std::uintmax_t fileBytes = std::filesystem::file_size(job.InputFile, error);
    keep->Begin(error ? 0 : fileBytes);
  }
  const CandidateHeader& header = decoder.Header();
  job.FormMask = header.mask;
  if (header.base != 2) {
    PostFailure("Data file must be a sieve of base 2.");
    return false;
  }
  const std::uint64_t resumeP = job.UseStartStop ? job.StartP : header.p;
  job.GeneratorP.store(resumeP);
  job.CurrentP.store(resumeP);

  std::uint64_t kMin = job.KMin, kMax = job.KMax, nMin = job.NMin, nMax = job.NMax;
  std::uint64_t runN = 0, runLength = 0;
  std::uint64_t lineNumber = 1;
  std::uint64_t candidates = 0;
  const bool scanned =
      ForEachCandidate(file, decoder, job.InputFile, line, lineNumber, [&](std::uint64_t k, std::uint64_t n) {
        ++candidates;
        kMin = std::min(kMin, k);
        kMax = std::max(kMax, k);
        nMin = std::min(nMin, n);
        nMax = std::max(nMax, n);
        if (runLength != 0 && n != runN) {
          job.NCounts.push_back(runLength);
          runLength = 0;
        }
        runN = n;
        ++runLength;
        if (keep != nullptr) keep->Add(k, n);
        return true;
      });
  if (!scanned) {
    if (keep != nullptr) keep->Release();
    return false;
  }
  if (runLength != 0) job.NCounts.push_back(runLength);
  file.Close();
  // Without a candidate there are no ranges to sieve; said here, or the
  // set-up's checks would complain about the ranges the scan left unset.
  if (candidates == 0) {
    PostFailureF("Input file %s has no candidates.", job.InputFile.c_str());
    return false;
  }

  job.NMin = nMin;
  job.NMax = nMax;
  job.KMin = kMin;
  job.KMax = kMax;
  job.MultiMath = 0;
  // The bitmap of the resume holds only the k of the file from its smallest on.
  job.KBase = SingleFormKBase(kMin);
  job.MathType = MathTypeOfFormMask(job.FormMask);
  if (job.MathType < 0) {
    PostFailure("Unknown math bit combination in file.");
    return false;
  }
  PostStatusF("%c %" PRId64 " %" PRId64 " %" PRId64 " %" PRId64 " %d", '&', I64(job.KMin), I64(job.KMax), I64(job.NMin),
              I64(job.NMax), job.MathType);
  if (keep != nullptr) keep->Finish();
  return true;
}

bool LoadBitmap(const SieveRun& run, SieveJob& job, KeptCandidates* kept) {
  const std::uint64_t rows = run.MultiMath ? run.NCount + 2 : run.NCount;
  ClearRows(run.MinusRows, rows, run.RowBytes);
  if (run.MultiMath) ClearRows(run.PlusRows, rows, run.RowBytes);
  const std::uint64_t words = run.RowBytes / 8;

  if (kept != nullptr && kept->Complete() && !run.MultiMath) {
    PostStatusF("Loading candidates from input file %s.", job.InputFile.c_str());
    const bool loaded =
        kept->ForEach([&](std::uint64_t k, std::uint64_t n) { return SetCandidateBit(run, words, k, n); });
    kept->Release();
    if (!loaded) return false;
    FinishLoad(run, job);
    return true;
  }

  TextFileC file;
  file.SetName(job.InputFile);
  if (!file.OpenRead()) {
    PostFailureF("Unable to open input file %s.", job.InputFile.c_str());
    return false;
  }
  PostStatusF("Loading candidates from input file %s.", job.InputFile.c_str());

  std::string line;
  LineRead read = file.ReadLine(line);
  const bool multiMathFile = read == LineRead::Line && IsMultiMathHeader(line);
  // A run built for the other kind of file has the other row layout: refuse
  // rather than load rows shifted by one or into a missing plus bitmap.
  if (multiMathFile && run.MultiMath && run.PlusRows != nullptr) {
    file.Close();
    return LoadReferenceFiles(run, job);
  }
  if (multiMathFile || run.MultiMath) {
    PostFailure("Unable to parse first line of data file.");
    return false;
  }
  CandidateDecoder decoder;
  if (!StartDecoder(decoder, read, line, job.InputFile)) return false;

  std::uint64_t lineNumber = 1;
  const bool loaded =
      ForEachCandidate(file, decoder, job.InputFile, line, lineNumber,
                       [&](std::uint64_t k, std::uint64_t n) { return SetCandidateBit(run, words, k, n); });
  if (!loaded) return false;
  file.Close();
  FinishLoad(run, job);
  return true;
}

bool WriteCandidateFile(const SieveRun& run, std::uint64_t p, bool checkpoint) {
  PostStatusText(checkpoint ? "Writing bitmap checkpoint files" : "Writing bitmap output files");
  SafeOutputFile out;
  if (!out.Open(run.OutputName)) {
    PostFailure(out.FailureText());
    return false;
  }
  std::uint64_t count = 0;
  {
    TextSink sink(out.Stream());
    CandidateWriter writer(sink, run.Format, run.FormMask, p);
    count = WriteBitmapBody(writer, run.MinusRows, run.NCount, run.NMin, run.KBase, run.KMax);
    // A failed write (a full disk) leaves the earlier file in place.
    if (!sink.Flush()) {
      out.Abandon();
      PostFailure(OutputFailureText(run.OutputName, OutputStep::Write, sink.Error()));
      return false;
    }
  }
  if (!out.Commit()) {
    PostFailure(out.FailureText());
    return false;
  }
  PostStatusF("p=%" PRId64 ", %" PRId64 " candidates written.", I64(p), I64(count));
  return true;
}

bool CheckpointWriter(const SieveRun& run, std::uint64_t p) {
  return run.MultiMath ? WriteMultiMathCheckpoint(run, p) : WriteCandidateFile(run, p, true);
}

bool OutputWriter(const SieveRun& run, std::uint64_t p) {
  return run.MultiMath ? WriteMultiMathOutput(run, p) : WriteCandidateFile(run, p, false);
}

bool SaveCheckpoint(const SieveRun& run, std::uint64_t p) {
  return run.CheckpointOnly != nullptr && run.CheckpointOnly->load() ? CheckpointWriter(run, p) : OutputWriter(run, p);
}

}  // namespace parvex

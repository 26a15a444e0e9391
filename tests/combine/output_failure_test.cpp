// Every writer of an output file names what failed and why: a missing
// folder at the open, a full disk at the write, an I/O error at the sync, a
// folder in the way at the rename. One table of failure kinds runs against
// every writer (candidate file, Multi-Math set and per-form file, fast array
// file, text combine, bitmap merge); each case posts exactly one failure
// line, fails the job, and leaves no temporary file behind.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "combine/bitmap_merge.hpp"
#include "combine/text_combine.hpp"
#include "combine_fixture.hpp"
#include "store/candidate_file.hpp"
#include "store/fast_array_file.hpp"
#include "store/fast_array_index.hpp"
#include "store/multimath_files.hpp"
#include "tests/store/file_test_support.hpp"

namespace parvex::test {
namespace {

enum class Kind { MissingFolder, DiskFull, SyncError, FolderInTheWay };

struct FailureKind {
  Kind kind;
  const char* what;
  const char* verb;    // "Unable to <verb> ..."
  const char* reason;  // the system's text
};

const FailureKind kKinds[] = {
    {Kind::MissingFolder, "missing folder", "open", "No such file or directory"},
    {Kind::DiskFull, "disk full", "write", "No space left on device"},
    {Kind::SyncError, "I/O error on sync", "sync", "Input/output error"},
    {Kind::FolderInTheWay, "rename onto a non-empty folder", "replace", "Is a directory"},
};

class OutputFailures : public CombineFixture {
 protected:
  void TearDown() override {
    SafeOutputFile::InjectSyncFailure(0);
    for (auto& f : Job().SaveForms) f.store(0);
    CombineFixture::TearDown();
  }

  // A writer: writes its output with `base` as the output name and returns
  // whether it succeeded. failing: the file of the set that the failure is
  // aimed at (the first one the writer creates, or a per-form file).
  struct Writer {
    const char* what;
    const char* kind;  // "output file" or "cand output file"
    std::string failing;
    std::function<bool(const std::string& base)> write;
  };

  // Arranges a failure of the given kind for the file leaf in the folder.
  void Arrange(Kind kind, const std::string& leaf) {
    switch (kind) {
      case Kind::MissingFolder:  // the name given to the writer points into it
        break;
      case Kind::DiskFull:
        SafeOutputFile::InjectFailureAfter(0);
        break;
      case Kind::SyncError:
        SafeOutputFile::InjectSyncFailure(EIO);
        break;
      case Kind::FolderInTheWay:
        fs::create_directories(Path(leaf) + "/taken");
        break;
    }
  }
};

TEST_F(OutputFailures, EveryWriterNamesTheStepAndTheReason) {
  // Inputs of the two combines.
  Write("in", "9:T:0:2:3\n3 10\n7 10\n");
  Write("merge", "9:T:0:2:3\n5 10\n");
  Job().KMin = 3;
  TestRun set(1001, 10, 12, 2, true, Path("set"));
  ASSERT_TRUE(WriteMultiMathCheckpoint(set.run, 100));
  TestRun single(301, 10, 12, 3, false, "");
  std::vector<std::uint64_t> counts{2};
  FastArrayLists lists;
  ASSERT_TRUE(lists.Allocate(counts));
  lists.Lists()[0][2] = 5;
  lists.Lists()[0][3] = 7;
  lists.Lists()[0][1] = 7;
  SieveRun fa;
  fa.NMin = fa.NMax = 10;
  fa.NCount = 1;
  fa.FormMask = 3;
  fa.FastArray = 1;
  fa.FaLists = lists.Lists();

  const std::vector<Writer> writers = {
      {"candidate file", "output file", "",
       [&](const std::string& base) {
         single.run.OutputName = base;
         return WriteCandidateFile(single.run, 100, true);
       }},
      {"Multi-Math set", "output file", "",
       [&](const std::string& base) {
         set.run.OutputName = base;
         return WriteMultiMathCheckpoint(set.run, 200);
       }},
      {"Multi-Math per-form file", "output file", ".Twin",
       [&](const std::string& base) {
         set.run.OutputName = base;
         Job().SaveForms[2].store(1);  // Twin
         const bool ok = WriteMultiMathOutput(set.run, 200);
         Job().SaveForms[2].store(0);
         return ok;
       }},
      {"fast array file", "cand output file", "",
       [&](const std::string& base) {
         fa.OutputName = base;
         return WriteFastArray(fa, 100);
       }},
      {"text combine", "output file", "",
       [&](const std::string& base) {
         Job().OutputFile = base;
         Job().InputFile = Path("in");
         Job().MergeFile = Path("merge");
         return CombineTextFiles(Job());
       }},
      {"bitmap merge", "output file", "",
       [&](const std::string& base) {
         Job().OutputFile = base;
         Job().InputFile = Path("set");
         Job().MergeFile = Path("set");
         return MergeMultiMathSets(Job());
       }},
  };

  int round = 0;
  for (const Writer& w : writers) {
    for (const FailureKind& k : kKinds) {
      // The per-form file follows the header and the reference files: only
      // a failure aimed at it alone (a folder in its way, a disk that fills
      // after the set) reaches it.
      const bool perForm = !w.failing.empty();
      if (perForm && (k.kind == Kind::MissingFolder || k.kind == Kind::SyncError)) continue;
      SCOPED_TRACE(std::string(w.what) + ", " + k.what);
      // A name of its own per case: a writer that fails late has published
      // some files of its set.
      const std::string leaf = "out_" + std::to_string(++round);
      std::string base = Path(leaf);
      if (k.kind == Kind::MissingFolder) base = Path("missing/" + leaf);
      const std::string failing = base + w.failing;
      Posted();
      posted_.clear();
      ResetJobFailed();
      if (perForm && k.kind == Kind::DiskFull) {
        // Room for the header and both reference files, none for the rest.
        const std::int64_t before = static_cast<std::int64_t>(Read("set").size() + 2 * Read("set.MinusRef").size());
        SafeOutputFile::InjectFailureAfter(before);
      } else {
        Arrange(k.kind, k.kind == Kind::FolderInTheWay ? leaf + w.failing : leaf);
      }
      EXPECT_FALSE(w.write(base));
      SafeOutputFile::InjectFailureAfter(-1);
      SafeOutputFile::InjectSyncFailure(0);
      EXPECT_TRUE(JobFailed());
      const std::string expected = std::string("Unable to ") + k.verb + " " + w.kind + " " + failing + " - " + k.reason;
      std::vector<std::string> failures;
      for (const auto& l : Posted())
        if (l.rfind("Unable to ", 0) == 0 || l.find(" failed - ") != std::string::npos) failures.push_back(l);
      EXPECT_EQ(failures, std::vector<std::string>{expected}) << AllPosted();
      for (const auto& name : Listing()) EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
    }
  }
}

// A disk that is full for one save only: the save fails, the next one of the
// same writer succeeds (the hook frees the disk after the given number of
// files opened while full).
TEST_F(OutputFailures, ADiskFullForOneSaveFailsOnlyThatSave) {
  TestRun t(301, 10, 12, 3, false, Path("c.txt"));
  SafeOutputFile::InjectFailureAfter(0, 1);
  EXPECT_FALSE(WriteCandidateFile(t.run, 100, true));
  EXPECT_TRUE(WriteCandidateFile(t.run, 200, true)) << AllPosted();
  EXPECT_EQ(Read("c.txt").substr(0, 4), "200:");
}

}  // namespace
}  // namespace parvex::test

// The file sets of a job that both front ends ask consent for, the refusal of
// inputs that are not regular files, and the temporary name of a long output.
#include "store/job_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <climits>
#include <cstring>

#include "file_test_support.hpp"
#include "store/safe_file.hpp"
#include "store/text_file.hpp"

namespace parvex::test {
namespace {

using JobFilesTest = FileTest;

std::array<bool, 19> Forms(std::initializer_list<int> on) {
  std::array<bool, 19> f{};
  for (int i : on) f[static_cast<std::size_t>(i)] = true;
  return f;
}

TEST_F(JobFilesTest, OutputSetOfEveryKindOfJob) {
  WriteWhole(Path("set"), "Multi-Math, see individual files.\nThe MinusRef\n1000|3|101|100|110");
  WriteWhole(Path("text.txt"), "1000:T:0:2:3\n5 100\n");
  const std::string o = Path("out");
  struct Case {
    const char* what;
    JobFilesQuery q;
    std::vector<std::string> expected;
  };
  auto query = [&](std::int32_t startup, std::int32_t math, bool fast, const std::string& in,
                   std::array<bool, 19> forms = {}) {
    JobFilesQuery q;
    q.Startup = startup;
    q.MathType = math;
    q.FastArray = fast;
    q.InputFile = in;
    q.MergeFile = in;
    q.OutputFile = o;
    q.SaveForms = forms;
    return q;
  };
  const std::vector<Case> cases = {
      {"new single form", query(StartupNew, MathTwin, false, ""), {o}},
      {"new Multi-Math, no forms", query(StartupNew, MathMultiMath, false, ""), {o, o + ".MinusRef", o + ".PlusRef"}},
      // Flags 0, 2, 15, 17, 18: Minus, Twin, TSG minus LM, TCM, TSM.
      {"new Multi-Math with forms",
       query(StartupNew, MathMultiMath, false, "", Forms({0, 2, 15, 17, 18})),
       {o, o + ".MinusRef", o + ".PlusRef", o + ".Minus", o + ".Twin", o + ".TSGminusLM", o + ".TCM", o + ".TSM"}},
      // A resume takes the kind of its input, not the math type field.
      {"resume of a set",
       query(StartupResume, MathTwin, false, Path("set"), Forms({1})),
       {o, o + ".MinusRef", o + ".PlusRef", o + ".Plus"}},
      {"resume of a set in fast array mode",
       query(StartupResume, MathTwin, true, Path("set")),
       {o, o + ".MinusRef", o + ".PlusRef"}},
      {"resume of a text file", query(StartupResume, MathMultiMath, false, Path("text.txt"), Forms({1})), {o}},
      {"resume of a missing input", query(StartupResume, MathTwin, false, Path("none")), {o}},
      {"merge of two sets",
       query(StartupCombine, MathTwin, false, Path("set"), Forms({1})),
       {o, o + ".MinusRef", o + ".PlusRef"}},
      {"combine of two text files", query(StartupCombine, MathTwin, true, Path("text.txt")), {o}},
      {"generator test", query(StartupGeneratorTest, MathTwin, false, ""), {}},
  };
  for (const auto& c : cases) EXPECT_EQ(JobOutputFiles(c.q), c.expected) << c.what;

  // Inputs: a set brings its reference files, a text file comes alone.
  EXPECT_EQ(JobInputFiles(query(StartupResume, MathTwin, false, Path("set"))),
            (std::vector<std::string>{Path("set"), Path("set.MinusRef"), Path("set.PlusRef")}));
  EXPECT_EQ(JobInputFiles(query(StartupCombine, MathTwin, true, Path("set"))),
            (std::vector<std::string>{Path("set"), Path("set")}));
  EXPECT_TRUE(JobInputFiles(query(StartupNew, MathTwin, false, Path("set"))).empty());

  WriteWhole(o + ".PlusRef", "x");
  ::symlink("nowhere", (o + ".Twin").c_str());  // a dangling link is replaced too
  EXPECT_EQ(ExistingFiles(JobOutputFiles(query(StartupNew, MathMultiMath, false, "", Forms({2})))),
            (std::vector<std::string>{o + ".PlusRef", o + ".Twin"}));
}

// A FIFO without a writer would block open() for good; a folder or a device
// is no sieve file either. Both the open and the front ends' check refuse
// them at once.
TEST_F(JobFilesTest, OnlyRegularFilesAreOpenedForReading) {
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
  std::filesystem::create_directories(Path("folder"));
  WriteWhole(Path("plain"), "line\n");
  struct Case {
    std::string path;
    bool opens;
    const char* kind;  // in the front ends' message; null: no message
  };
  const std::vector<Case> cases = {
      {Path("plain"), true, nullptr},        {Path("fifo"), false, "(a FIFO)"},
      {Path("folder"), false, "(a folder)"}, {"/dev/null", false, "(a character device)"},
      {Path("missing"), false, nullptr},
  };
  for (const auto& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    TextFileC f;
    f.SetName(c.path);
    EXPECT_EQ(f.OpenRead(), c.opens) << c.path;
    EXPECT_EQ(f.IsNotRegular(), !c.opens && c.kind != nullptr) << c.path;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << c.path;
    const std::string problem = InputFileProblem(c.path);
    if (c.kind == nullptr) {
      EXPECT_EQ(problem, "") << c.path;
    } else {
      EXPECT_EQ(problem, "Input file " + c.path + " is not a regular file " + c.kind + ".");
    }
  }
  // The stream opened from a regular file reads normally (blocking mode).
  TextFileC f;
  f.SetName(Path("plain"));
  ASSERT_TRUE(f.OpenRead());
  EXPECT_EQ(::fcntl(::fileno(f.GetStream()), F_GETFL) & O_NONBLOCK, 0);
  std::string line;
  f.ReadLine(line);
  EXPECT_EQ(line, "line\n");
}

// An output name whose last component is legal but too long for the
// temporary name's suffix is still written, under its own name only.
TEST_F(JobFilesTest, LongestLegalOutputNameIsWrittenWhole) {
  for (std::size_t len : {std::size_t(NAME_MAX - 10), std::size_t(NAME_MAX - 9), std::size_t(NAME_MAX)}) {
    const std::string name = Path(std::string(len, 'n'));
    SafeOutputFile out;
    ASSERT_TRUE(out.Open(name)) << len << ": " << std::strerror(errno);
    std::fputs("body\n", out.Stream());
    ASSERT_TRUE(out.Commit()) << len;
    EXPECT_EQ(ReadWhole(name), "body\n") << len;
    EXPECT_EQ(Listing().size(), 1u) << len;
    std::filesystem::remove(name);
  }
  // One byte more: the system refuses the name itself, and nothing is left.
  SafeOutputFile tooLong;
  if (tooLong.Open(Path(std::string(NAME_MAX + 1, 'n')))) {
    std::fputs("body\n", tooLong.Stream());
    EXPECT_FALSE(tooLong.Commit());
  }
  EXPECT_EQ(errno, ENAMETOOLONG);
  EXPECT_TRUE(Listing().empty());
}

}  // namespace
}  // namespace parvex::test

// The factor file: the header line reads back, lines reach the disk before
// the depth comment that covers them, a resume appends.
#include "store/factor_file.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/support/files.hpp"

namespace parvex {
namespace {

TEST(FactorFile, HeaderReadsBackAndRefusesOtherLines) {
  const FactorFileHeader h{11, 3, 100001, 1000, 1200, 1000003};
  const std::string line = FormatFactorHeader(h);
  EXPECT_EQ(line, "# factors of k*2^n+-1, mask 11, k 3 to 100001, n 1000 to 1200, from p 1000003");
  FactorFileHeader back;
  ASSERT_TRUE(ParseFactorHeader(line, back));
  EXPECT_EQ(back, h);
  for (const char* bad : {"# factors of k*2^n+-1, mask 0, k 3 to 5, n 8 to 9, from p 3",
                          "# factors of k*2^n+-1, mask 3, k 3 to 5, n 8 to 9, from p",
                          "# factors of k*2^n+-1, mask 3, k 3 to 5, n 8 to 9, from p 3 extra", "# sieved to 5"})
    EXPECT_FALSE(ParseFactorHeader(bad, back)) << bad;
}

TEST(FactorFile, LinesFromManyThreadsLandBeforeTheirDepthAndResumesAppend) {
  const std::string path = test::FreshDir("pvx_factor_file") + "/f.txt";
  {
    FactorFileWriter w;
    ASSERT_TRUE(w.Open(path, {3, 3, 99, 10, 20, 5}));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&w, t] {
        for (std::uint64_t i = 0; i < 1000; ++i) w.Add({7, 3 + 2 * i, 10 + static_cast<std::uint64_t>(t), +1});
      });
    for (auto& t : threads) t.join();
    ASSERT_TRUE(w.SyncTo(1000));
    EXPECT_EQ(w.LinesWritten(), 4000u);
  }
  std::string text = test::ReadWhole(path);
  EXPECT_EQ(text.rfind("# sieved to 1000\n"), text.size() - 17);
  std::size_t lines = 0;
  for (char c : text) lines += c == '\n';
  EXPECT_EQ(lines, 4002u);  // header, 4000 factors, depth

  FactorFileWriter resumed;
  ASSERT_TRUE(resumed.Open(path, {3, 3, 99, 10, 20, 1000}));
  resumed.Add({13, 5, 3, -1});
  ASSERT_TRUE(resumed.SyncTo(2000));
  resumed.Close();
  EXPECT_EQ(test::ReadWhole(path),
            text + FormatFactorHeader({3, 3, 99, 10, 20, 1000}) + "\n13 | 5*2^3-1\n# sieved to 2000\n");
}

TEST(FactorFile, AFolderThatIsMissingFailsWithItsReason) {
  FactorFileWriter w;
  EXPECT_FALSE(w.Open("/nonexistent-folder/f.txt", {3, 3, 5, 8, 9, 3}));
  EXPECT_EQ(w.FailureText(), "Unable to write factor file /nonexistent-folder/f.txt - No such file or directory");
  EXPECT_FALSE(w.SyncTo(10));
}

}  // namespace
}  // namespace parvex

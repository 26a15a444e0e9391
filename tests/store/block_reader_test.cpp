// The block line reader: line breaks and CR dropped, a last line without a
// break, lines across block boundaries, and what it refuses to open.
#include "store/block_reader.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include "tests/support/files.hpp"

namespace parvex {
namespace {

std::vector<std::string> ReadAll(const std::string& path) {
  BlockLineReader r;
  EXPECT_TRUE(r.Open(path));
  std::vector<std::string> lines;
  std::string_view line;
  while (r.Next(line)) lines.emplace_back(line);
  EXPECT_EQ(r.Error(), 0);
  return lines;
}

TEST(BlockLineReader, LinesWithoutTheirBreaks) {
  const std::string path = test::TempPathIn("pvx_block_reader", "a.txt");
  test::WriteWhole(path, "a\n\nb\r\nlast");
  EXPECT_EQ(ReadAll(path), (std::vector<std::string>{"a", "", "b", "last"}));
  test::WriteWhole(path, "");
  EXPECT_TRUE(ReadAll(path).empty());
}

TEST(BlockLineReader, LinesAcrossBlockBoundariesComeBackWhole) {
  // About 12 MiB of numbered lines of varying length: three refills, each
  // boundary inside some line.
  std::string text;
  std::vector<std::string> expected;
  for (int i = 0; text.size() < (std::size_t(12) << 20); ++i) {
    expected.push_back(std::to_string(i) + " | " + std::string(static_cast<std::size_t>(i % 97), 'x'));
    text += expected.back() + "\n";
  }
  const std::string path = test::TempPathIn("pvx_block_reader", "big.txt");
  test::WriteWhole(path, text);
  EXPECT_EQ(ReadAll(path), expected);
}

TEST(BlockLineReader, RefusesWhatIsNotARegularFile) {
  const std::string dir = test::FreshDir("pvx_block_reader_dir");
  BlockLineReader missing, folder, fifo;
  EXPECT_FALSE(missing.Open(dir + "/none.txt"));
  EXPECT_EQ(missing.Error(), ENOENT);
  EXPECT_FALSE(folder.Open(dir));
  EXPECT_EQ(folder.Error(), EISDIR);
  ASSERT_EQ(::mkfifo((dir + "/fifo").c_str(), 0600), 0);
  EXPECT_FALSE(fifo.Open(dir + "/fifo"));  // would block a reader for good
}

}  // namespace
}  // namespace parvex

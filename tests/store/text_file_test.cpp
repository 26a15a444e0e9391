// The line reader: line breaks kept, blank lines as a lone break, long lines
// in 389-character pieces, CR LF folded, end of file as an empty string.
#include "store/text_file.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "tests/support/files.hpp"

using namespace parvex;

namespace {
std::string WriteTemp(const std::string& name, const std::string& bytes) {
  const std::string path = parvex::test::TempPathIn("pvx_text_file", name);
  parvex::test::WriteWhole(path, bytes);
  return path;
}

std::vector<std::string> ReadAll(const std::string& path) {
  TextFileC f;
  f.SetName(path);
  EXPECT_TRUE(f.OpenRead());
  std::vector<std::string> lines;
  std::string line;
  while (f.ReadLine(line) != LineRead::End) lines.push_back(line);
  return lines;
}
}  // namespace

TEST(TextFile, LinesKeepBreaksAndBlankLinesDoNotEndTheFile) {
  auto path = WriteTemp("pvx_tf1.txt", "a\n\nb\r\nlast");
  EXPECT_EQ(ReadAll(path), (std::vector<std::string>{"a\n", "\n", "b\n", "last"}));
}

TEST(TextFile, LongLinesComeBackInPieces) {
  std::string longLine(1000, 'x');
  auto path = WriteTemp("pvx_tf2.txt", longLine + "\n");
  auto lines = ReadAll(path);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].size(), 389u);
  EXPECT_EQ(lines[1].size(), 389u);
  EXPECT_EQ(lines[2], std::string(222, 'x') + "\n");
}

TEST(TextFile, CrLfSplitAtAPieceBoundaryIsStillFolded) {
  // 388 characters, then CR at position 389 (the end of a piece) and LF after.
  std::string body(388, 'y');
  auto path = WriteTemp("pvx_tf3.txt", body + "\r\nz\n");
  auto lines = ReadAll(path);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], body + "\n");
  EXPECT_EQ(lines[1], "z\n");
}

TEST(TextFile, NeverOpenedReturnsFalseAndEmpty) {
  TextFileC f;
  std::string line = "stale";
  EXPECT_EQ(f.ReadLine(line), LineRead::End);
  EXPECT_TRUE(line.empty());
  f.Close();
  f.Close();  // closing twice is harmless
}

TEST(TextFile, MissingFileFailsToOpen) {
  TextFileC f;
  f.SetName("/nonexistent/dir/file.txt");
  EXPECT_FALSE(f.OpenRead());
  EXPECT_FALSE(f.OpenWrite());
}

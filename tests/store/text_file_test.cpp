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

TEST(TextFile, CutPiecesAndBinaryBytesAreBad) {
  struct Case {
    std::string bytes;
    std::vector<std::pair<LineRead, std::string>> want;
  };
  const std::string piece(TextFileC::LineChars, 'x');
  const std::vector<Case> cases = {
      {std::string("5 20\0xyz\n3 4\n", 13), {{LineRead::Bad, "5 20"}, {LineRead::Line, "3 4\n"}}},
      {std::string("\0\n7 8\n", 6), {{LineRead::Bad, ""}, {LineRead::Line, "7 8\n"}}},
      {"a\x01"
       "b\n",
       {{LineRead::Bad,
         "a\x01"
         "b\n"}}},
      {"3 4\x7f\n5 6", {{LineRead::Bad, "3 4\x7f\n"}, {LineRead::Line, "5 6"}}},
      // A piece of the full length is not known to be whole even when the
      // file ends right after it.
      {piece, {{LineRead::Bad, piece}}},
      {"x\r", {{LineRead::Line, "x\r"}}},
      {"\t3 4 \f\n", {{LineRead::Line, "\t3 4 \f\n"}}},
  };
  for (const Case& c : cases) {
    const std::string path = WriteTemp("pvx_tf_verdicts.txt", c.bytes);
    TextFileC f;
    f.SetName(path);
    ASSERT_TRUE(f.OpenRead());
    std::string line;
    for (const auto& [verdict, text] : c.want) {
      EXPECT_EQ(f.ReadLine(line), verdict) << text;
      EXPECT_EQ(line, text);
    }
    EXPECT_EQ(f.ReadLine(line), LineRead::End);
    EXPECT_TRUE(line.empty());
  }
}

TEST(TextFile, LinesAcrossReadsComeBackWhole) {
  // Lines of every length from 1 to 40 past several reads; one read ends
  // inside a line, and the next one on the CR of a full-length piece whose LF
  // only the read after it brings.
  const std::size_t chunk = TextFileC::ReadChunk;
  const std::size_t piece = TextFileC::LineChars;
  std::string bytes;
  std::vector<std::string> want;
  auto add = [&](const std::string& text, bool crlf) {
    bytes += text + (crlf ? "\r\n" : "\n");
    want.push_back(text + "\n");
  };
  bool split = false;
  for (int i = 0; bytes.size() < 2 * chunk + 1000; ++i) {
    if (!split && bytes.size() + piece + 300 > 2 * chunk) {
      add(std::string(2 * chunk - piece - bytes.size() - 1, 'f'), false);
      add(std::string(piece - 1, 'c'), true);
      split = true;
      continue;
    }
    add(std::to_string(i) + " " + std::string(static_cast<std::size_t>(i % 40), '7'), i % 3 == 0);
  }
  ASSERT_EQ(bytes.substr(2 * chunk - piece, piece + 1), std::string(piece - 1, 'c') + "\r\n");
  EXPECT_EQ(ReadAll(WriteTemp("pvx_tf_reads.txt", bytes)), want);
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

// Handing out the numbers of whole generator segment words (bit i of the word
// at index j is base + 128 j + 2 i) with AVX-512 VBMI2: one byte compress
// packs a word's set-bit positions, and sixteen of them widen into numbers
// whatever the word holds, with no branch per number. The scalar loop it replaces ends on
// each word's bit count, which mispredicts for nearly every word. Without
// AVX-512 the AVX2 route writes twelve numbers per word by bit scan whatever
// the word holds and advances by its popcount. Internal to the generator;
// ExtractWordsAvx512 is only called when UseAvx512Ifma() holds,
// ExtractWordsAvx2 when UseAvx2() does.
#pragma once
#include <cstddef>
#include <cstdint>

namespace parvex {

// Writes the numbers of words[0 .. count) to out, ascending, clears the
// words, and returns how many numbers there were. out needs room for
// 64 * count numbers: a word's blocks of sixteen are written whole.
std::size_t ExtractWordsAvx512(std::uint64_t* words, std::size_t count, std::uint64_t base, std::uint64_t* out);
// The same on AVX2 processors (TZCNT, BLSR, POPCNT); a word's block of
// twelve is written whole, within the same room.
std::size_t ExtractWordsAvx2(std::uint64_t* words, std::size_t count, std::uint64_t base, std::uint64_t* out);

}  // namespace parvex

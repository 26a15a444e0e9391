// Processor identification and floating-point mode. The caption shows the
// vendor, family, model and stepping; the program refuses processors without
// SSE2, CMOV or an x87 unit; every thread that computes residues with the
// extended-precision route runs the x87 unit at 64-bit precision, round to
// nearest. Also the one run-time switch between CPU-specific kernels.
#pragma once
#include <cstdint>

namespace parvex {

// Fills vendor (at least 14 bytes: 12 vendor characters, a blank, a zero) and
// returns EDX(leaf 1) << 32 | EAX(leaf 1). Sets the x87 mode of the caller.
std::uint64_t ReadCpuInfo(char* vendor);

inline unsigned CpuStepping(std::uint64_t sig) { return sig & 0xF; }
inline unsigned CpuModel(std::uint64_t sig) { return (sig >> 4) & 0xF; }
inline unsigned CpuFamily(std::uint64_t sig) { return (sig >> 8) & 0xF; }

// The first missing required feature's message, or nullptr when all are there.
const char* MissingCpuFeature(std::uint64_t sig);

// x87 control word: precision 64-bit, round to nearest; other bits kept.
void SetX87ExtendedPrecision();
unsigned short GetX87ControlWord();

// The vector kernels (arith/*_avx512.cpp): true when the build has them (the
// compiler passed the configure probe), the processor and the system support
// every instruction set those files are compiled with (AVX-512 F, DQ, VL, BW,
// IFMA and VBMI2, and BMI2), and the portable path has not been forced
// (PARVEX_PORTABLE=1 in the environment, or ForcePortable).
bool UseAvx512Ifma();
void ForcePortable(bool on);
// The AVX2 kernels, for processors without AVX-512 IFMA: true when the
// processor has AVX2 (with FMA, BMI1 and POPCNT) and the scalar path has not been
// forced
// (PARVEX_PORTABLE=2, or ForceScalar). PARVEX_PORTABLE=1 thus runs as a
// desktop without AVX-512 does.
bool UseAvx2();
void ForceScalar(bool on);

}  // namespace parvex

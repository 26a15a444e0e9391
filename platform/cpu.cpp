// CPUID through the compiler's builtins; x87 control word through fnstcw and
// fldcw. Feature checks are read once and cached.
#include "platform/cpu.hpp"

#include <cpuid.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace parvex {

namespace {
// 0: every route the processor has; 1: no AVX-512; 2: no vector route at
// all. -1: not yet read from the environment.
std::atomic<int> gForcePortable{-1};

int PortableLevel() {
  int v = gForcePortable.load(std::memory_order_relaxed);
  if (v < 0) {
    const char* env = std::getenv("PARVEX_PORTABLE");
    v = (env == nullptr || *env == '\0' || std::strcmp(env, "0") == 0) ? 0 : std::strcmp(env, "2") == 0 ? 2 : 1;
    gForcePortable.store(v, std::memory_order_relaxed);
  }
  return v;
}
}  // namespace

std::uint64_t ReadCpuInfo(char* vendor) {
  unsigned a = 0, b = 0, c = 0, d = 0;
  __cpuid(0, a, b, c, d);
  std::memcpy(vendor, &b, 4);
  std::memcpy(vendor + 4, &d, 4);
  std::memcpy(vendor + 8, &c, 4);
  vendor[12] = ' ';
  vendor[13] = '\0';
  __cpuid(1, a, b, c, d);
  SetX87ExtendedPrecision();
  return (static_cast<std::uint64_t>(d) << 32) | a;
}

const char* MissingCpuFeature(std::uint64_t sig) {
  if (!((sig >> 58) & 1)) return "SSE2 support is missing.  Cannot continue.";
  if (!((sig >> 47) & 1)) return "CMOV support is missing.  Cannot continue.";
  if (!((sig >> 32) & 1)) return "On chip FPU support is missing.  Cannot continue.";
  return nullptr;
}

void SetX87ExtendedPrecision() {
  unsigned short cw = GetX87ControlWord();
  cw = static_cast<unsigned short>((cw & ~0x0F00u) | 0x0300u);
  __asm__ volatile("fldcw %0" : : "m"(cw));
}

unsigned short GetX87ControlWord() {
  unsigned short cw = 0;
  __asm__ volatile("fnstcw %0" : "=m"(cw));
  return cw;
}

bool UseAvx512Ifma() {
#if PARVEX_HAVE_AVX512_KERNELS
  // The same list as the vector files' compile flags; the builtins also check
  // that the system saves the AVX-512 registers.
  static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
                          __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512bw") &&
                          __builtin_cpu_supports("avx512ifma") && __builtin_cpu_supports("avx512vbmi2") &&
                          __builtin_cpu_supports("bmi2");
  return has && PortableLevel() == 0;
#else
  return false;
#endif
}

bool UseAvx2() {
  // The AVX2 files' compile flags: AVX2, FMA, BMI1 and POPCNT, which every
  // AVX2 processor has in practice; checked all the same.
  static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") &&
                          __builtin_cpu_supports("bmi") && __builtin_cpu_supports("popcnt");
  return has && PortableLevel() < 2;
}

void ForcePortable(bool on) { gForcePortable.store(on ? 1 : 0, std::memory_order_relaxed); }
void ForceScalar(bool on) { gForcePortable.store(on ? 2 : 0, std::memory_order_relaxed); }

}  // namespace parvex

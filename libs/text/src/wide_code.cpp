// wide_code.cpp - the CPU's answer for the wide code, asked once, and the setting tests change.
#include <vantorell_text/wide_code.hpp>

#include <atomic>
#include <cstdint>

#include <vantorell_text/x86_cpu.hpp>

#define VANTORELL_WIDE_CODE VANTORELL_X86_CPU

namespace vantorell_text {

namespace {

enum class WideCode : int { UNKNOWN, OFF, ON };
std::atomic<WideCode> wide_code_setting{WideCode::UNKNOWN};

bool wide_code_on_this_cpu() {
#if VANTORELL_WIDE_CODE && VANTORELL_GLIBC_CPU_FEATURES
  // The C library asked the CPU once as the process started, and checks that the system saves
  // the wide registers; a cpuid instruction costs tens of microseconds on a virtual machine.
  return CPU_FEATURE_ACTIVE(AVX512F) && CPU_FEATURE_ACTIVE(AVX512BW) &&
         CPU_FEATURE_ACTIVE(AVX512VL) && CPU_FEATURE_ACTIVE(AVX512_VBMI) &&
         CPU_FEATURE_ACTIVE(BMI2) && CPU_FEATURE_ACTIVE(POPCNT);
#elif VANTORELL_WIDE_CODE
  unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
  const bool popcnt = (ecx & (1U << 23)) != 0;
  if ((ecx & (1U << 27)) == 0) return false;  // no XGETBV
  // The system must save the wide registers: XCR0's SSE, AVX, opmask and both ZMM state bits.
  std::uint32_t state = 0;
  std::uint32_t state_high = 0;
  asm("xgetbv" : "=a"(state), "=d"(state_high) : "c"(0));
  constexpr std::uint32_t WIDE_STATE = 0xE6;
  if ((state & WIDE_STATE) != WIDE_STATE) return false;
  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return false;
  const bool avx512 = (ebx & (1U << 16)) != 0 && (ebx & (1U << 30)) != 0 &&
                      (ebx & (1U << 31)) != 0 && (ecx & (1U << 1)) != 0;
  return avx512 && popcnt && (ebx & (1U << 8)) != 0;
#else
  return false;
#endif
}

}  // namespace

bool wide_code_available() { return wide_code_on_this_cpu(); }

bool wide_code_in_use() {
  WideCode setting = wide_code_setting.load(std::memory_order_relaxed);
  if (setting == WideCode::UNKNOWN) {
    const WideCode chosen = wide_code_on_this_cpu() ? WideCode::ON : WideCode::OFF;
    // A setting put in place meanwhile (by a test) stays.
    setting = wide_code_setting.compare_exchange_strong(setting, chosen, std::memory_order_relaxed)
                  ? chosen
                  : setting;
  }
  return setting == WideCode::ON;
}

bool use_wide_code(bool wide) {
  const bool previous = wide_code_in_use();
  wide_code_setting.store(wide && wide_code_on_this_cpu() ? WideCode::ON : WideCode::OFF,
                          std::memory_order_relaxed);
  return previous;
}

}  // namespace vantorell_text

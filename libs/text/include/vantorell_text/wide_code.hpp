// wide_code.hpp - whether the code paths written for AVX-512 run: on a CPU that has it, unless a
// test has them off, so that one machine runs both those paths and the plain ones.
#pragma once

namespace vantorell_text {

// The instruction sets the wide code is compiled for (as a target attribute): AVX-512 F, BW, VL
// and VBMI, and BMI2 and POPCNT.
#define VANTORELL_WIDE_CODE_TARGET "avx512f,avx512bw,avx512vl,avx512vbmi,bmi2,popcnt"

// True when this build has the wide code (x86 with GCC or clang), this CPU runs those
// instruction sets and the system saves their registers.
bool wide_code_available();

// True when the wide code runs: where available, unless set otherwise. The CPU is asked once, on
// first use, through the C library's record of it where there is one.
bool wide_code_in_use();

// Has the wide code run (where available) or not, and returns whether it did; for tests.
bool use_wide_code(bool wide);

}  // namespace vantorell_text

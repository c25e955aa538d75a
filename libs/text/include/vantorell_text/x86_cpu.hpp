// x86_cpu.hpp - the means of asking an x86 CPU what it has: the compiler's cpuid header, and the
// C library's record of what the CPU and the system offer, which it made once as the process
// started.
#pragma once

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define VANTORELL_X86_CPU 1
#include <cpuid.h>
// glibc's header spells its results _Bool, which clang's C++ does not take.
#if __has_include(<sys/platform/x86.h>) && !defined(__clang__)
#include <sys/platform/x86.h>
#define VANTORELL_GLIBC_CPU_FEATURES 1
#else
#define VANTORELL_GLIBC_CPU_FEATURES 0
#endif
#else
#define VANTORELL_X86_CPU 0
#define VANTORELL_GLIBC_CPU_FEATURES 0
#endif

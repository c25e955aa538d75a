// bench_report.cpp - JSON writing, digests and the peak resident size.
#include "bench_report.hpp"

#include <cmath>
#include <cstdio>

#include <sys/resource.h>

#include <openssl/sha.h>

namespace vantorell_bench {

// Turns a workload's findings into the line of JSON a run prints. Digest hashes dumped results
// piece by piece, JsonObject gathers members as finished JSON text, and print_report joins both
// with the timings and the memory peak. JsonObject keeps only the text between the braces, so the
// code that embeds it adds them. The hash context sits behind a pointer, which keeps OpenSSL out
// of the header.
struct Digest::State {
  SHA256_CTX context;
};

Digest::Digest() : state_(new State) { SHA256_Init(&state_->context); }

Digest::~Digest() { delete state_; }

void Digest::update(std::string_view bytes) {
  SHA256_Update(&state_->context, bytes.data(), bytes.size());
}

// Finalises the context, which is not set up again: call it once, after the last update.
std::string Digest::hex() {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256_Final(digest, &state_->context);
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string text;
  for (const unsigned char byte : digest) {
    // High half first: byte 0xa7 gives "a7".
    text.push_back(DIGITS[byte >> 4]);
    text.push_back(DIGITS[byte & 0x0f]);
  }
  return text;
}

// Seventeen significant digits are enough to read the same double back, so 0.1 prints as
// 0.10000000000000001. The longest result, with sign and three-digit exponent, is 24 characters
// and fits the buffer.
std::string g17(double value) {
  char buffer[40];
  const int length = std::snprintf(buffer, sizeof buffer, "%.17g", value);
  return std::string(buffer, static_cast<std::size_t>(length));
}

std::string json_double(double value) {
  // JSON has no number for NaN or the infinities, so they are written as strings to keep the
  // output parseable.
  if (std::isnan(value)) {
    return "\"NaN\"";
  }
  if (std::isinf(value)) {
    return value > 0 ? "\"Infinity\"" : "\"-Infinity\"";
  }
  return g17(value);
}

std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    // char may be signed; without the cast, the bytes of a multi-byte UTF-8 character could count
    // as below 0x20 and be escaped.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (byte < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", byte);
      out += escape;
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
  return out;
}

// Must come before the value in each add: it writes the comma if a member is already there, then
// the name and colon. Names are not checked for duplicates.
void JsonObject::name(std::string_view member) {
  if (!members_.empty()) {
    members_ += ", ";
  }
  members_ += json_string(member);
  members_ += ": ";
}

void JsonObject::add(std::string_view member, std::uint64_t value) {
  name(member);
  members_ += std::to_string(value);
}

void JsonObject::add(std::string_view member, double value) {
  name(member);
  members_ += json_double(value);
}

void JsonObject::add(std::string_view member, std::string_view value) {
  name(member);
  members_ += json_string(value);
}

void JsonObject::add(std::string_view member, const std::vector<std::string>& values) {
  name(member);
  members_ += "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    members_ += i == 0 ? "" : ", ";
    members_ += json_string(values[i]);
  }
  members_ += "]";
}

void JsonObject::add_object(std::string_view member, const JsonObject& object) {
  name(member);
  members_ += "{" + object.text() + "}";
}

namespace {

// The process's own peak resident size: VmHWM starts afresh at exec, where getrusage's maximum
// would carry over the size of the process that started this one.
long peak_rss_kb() {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  // Stays -1 if the file cannot be opened or has no VmHWM line; either way getrusage is asked
  // instead.
  long peak = -1;
  if (status != nullptr) {
    char line[256];
    while (std::fgets(line, sizeof line, status) != nullptr) {
      if (std::sscanf(line, "VmHWM: %ld kB", &peak) == 1) break;
    }
    std::fclose(status);
  }
  if (peak < 0) {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    peak = usage.ru_maxrss;
  }
  return peak;
}

}  // namespace

void print_report(std::string_view workload, const Timings& timings, const JsonObject& result) {
  std::string out = "{\"workload\": " + json_string(workload) + ", \"runs_ms\": [";
  for (std::size_t i = 0; i < timings.runs_ms.size(); ++i) {
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%s%.6f", i == 0 ? "" : ", ", timings.runs_ms[i]);
    out += buffer;
  }
  char buffer[80];
  // The peak is read here, after loading, runs and summary, so it covers them all and not just the
  // timed calls.
  std::snprintf(buffer, sizeof buffer, "], \"median_ms\": %.6f, \"peak_rss_kb\": %ld",
                timings.median_ms, peak_rss_kb());
  out += buffer;
  out += ", \"result\": {" + result.text() + "}}\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
}

}  // namespace vantorell_bench

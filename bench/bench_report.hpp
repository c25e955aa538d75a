// bench_report.hpp - timing an engine call and writing the one JSON object a run prints.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantorell_bench {

// The members of the "result" object, written in the order they are added.
class JsonObject {
 public:
  void add(std::string_view name, std::uint64_t value);
  // 17 significant digits; NaN and infinities as strings.
  void add(std::string_view name, double value);
  void add(std::string_view name, std::string_view value);
  void add(std::string_view name, const char* value) { add(name, std::string_view(value)); }
  void add(std::string_view name, const std::vector<std::string>& values);
  void add_object(std::string_view name, const JsonObject& object);
  const std::string& text() const { return members_; }

 private:
  void name(std::string_view member);
  std::string members_;
};

// A JSON string literal of UTF-8 text.
std::string json_string(std::string_view text);

// A double as %.17g, or the strings "NaN", "Infinity", "-Infinity".
std::string json_double(double value);

// Lower-case hexadecimal SHA-256 of a text built line by line.
class Digest {
 public:
  Digest();
  ~Digest();
  Digest(const Digest&) = delete;
  Digest& operator=(const Digest&) = delete;
  void update(std::string_view bytes);
  std::string hex();

 private:
  struct State;
  State* state_;
};

// A double as %.17g.
std::string g17(double value);

struct Timings {
  std::vector<double> runs_ms;
  double median_ms = 0.0;
};

// Runs `engine` once to warm up, then `runs` times, timing only the call; returns the last
// result. The previous result is destroyed before the clock starts.
template <typename Engine>
auto measure(int runs, Engine&& engine, Timings& timings) {
  using Result = decltype(engine());
  std::optional<Result> result;
  result.emplace(engine());
  for (int i = 0; i < runs; ++i) {
    result.reset();
    const auto start = std::chrono::steady_clock::now();
    result.emplace(engine());
    const auto finish = std::chrono::steady_clock::now();
    timings.runs_ms.push_back(std::chrono::duration<double, std::milli>(finish - start).count());
  }
  std::vector<double> sorted = timings.runs_ms;
  std::sort(sorted.begin(), sorted.end());
  const std::size_t n = sorted.size();
  timings.median_ms = n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2.0;
  return std::move(*result);
}

// Writes {"workload", "runs_ms", "median_ms", "peak_rss_kb", "result"} and a line feed.
void print_report(std::string_view workload, const Timings& timings, const JsonObject& result);

}  // namespace vantorell_bench

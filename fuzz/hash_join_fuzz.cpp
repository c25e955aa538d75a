// hash_join_fuzz.cpp - small tables decoded from the input: the join gives exactly the rows of a
// plain scan (each non-empty left row with the last right row of its key), with consistent counts.
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <vantorell_reconciler/hash_join.hpp>

#include "fuzz_support.hpp"

namespace {

using namespace vantorell_reconciler;

// Few distinct keys, so rows meet often; the empty key and a key with a NUL byte among them.
const std::vector<std::string> CELLS = {
    "ORD-101", "ORD-102", "ord-101", "", std::string("K\0", 2), "\xe2\x82\xb9"};

Table read_table(vantorell_fuzz::ByteReader& input) {
  Table table(input.below(9));
  for (std::vector<std::string>& row : table) {
    row.resize(input.below(5));
    for (std::string& cell : row) cell = input.text_from(CELLS);
  }
  return table;
}

// The partner of a key: the cells after the key of the last right row that holds it.
std::optional<std::vector<std::string>> last_partner(const Table& right, const std::string& key) {
  for (auto it = right.rbegin(); it != right.rend(); ++it) {
    if (!it->empty() && it->front() == key)
      return std::vector<std::string>(it->begin() + 1, it->end());
  }
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vantorell_fuzz::ByteReader input(data, size);
  const Table left = read_table(input);
  const Table right = read_table(input);
  const JoinResult result = hash_join(left, right);

  std::vector<JoinedRow> expected;
  for (const std::vector<std::string>& row : left) {
    if (row.empty()) continue;
    if (auto partner = last_partner(right, row.front())) {
      expected.push_back(JoinedRow{
          row.front(), std::vector<std::string>(row.begin() + 1, row.end()), std::move(partner)});
    }
  }
  FUZZ_CHECK(result.rows == expected);
  FUZZ_CHECK(result.left_count == left.size());
  FUZZ_CHECK(result.right_count == right.size());
  FUZZ_CHECK(result.joined_count == result.rows.size());
  FUZZ_CHECK(std::isfinite(result.elapsed_ms) && result.elapsed_ms >= 0.01);
  if (left.empty()) {
    FUZZ_CHECK(std::isnan(result.match_rate));
  } else {
    FUZZ_CHECK(result.match_rate ==
               static_cast<double>(result.rows.size()) / static_cast<double>(left.size()) * 100.0);
    FUZZ_CHECK(result.match_rate >= 0.0 && result.match_rate <= 100.0);
  }
  return 0;
}

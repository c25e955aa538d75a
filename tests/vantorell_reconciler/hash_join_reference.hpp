// hash_join_reference.hpp - the keyed join as plainly as it can be written, to check the engine by.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include <vantorell_reconciler/hash_join.hpp>

namespace vantorell_reconciler::reference {

// Rows and counts of the join; the time is left out. The index owns copies of the right rows'
// keys and payloads, and a later row with a key replaces the earlier one.
inline JoinResult hash_join(const Table& left, const Table& right) {
  JoinResult result;
  result.left_count = left.size();
  result.right_count = right.size();
  std::unordered_map<std::string, std::vector<std::string>> index;
  for (const std::vector<std::string>& row : right) {
    if (!row.empty()) {
      index[row[0]] = std::vector<std::string>(row.begin() + 1, row.end());
    }
  }
  for (const std::vector<std::string>& row : left) {
    if (row.empty()) {
      continue;
    }
    const auto partner = index.find(row[0]);
    if (partner != index.end()) {
      result.rows.push_back(
          JoinedRow{row[0], std::vector<std::string>(row.begin() + 1, row.end()), partner->second});
    }
  }
  result.joined_count = result.rows.size();
  std::uint64_t matched = 0;
  for (const JoinedRow& row : result.rows) {
    matched += row.right.has_value() ? 1U : 0U;
  }
  result.match_rate = static_cast<double>(matched) / static_cast<double>(result.left_count) * 100.0;
  return result;
}

}  // namespace vantorell_reconciler::reference

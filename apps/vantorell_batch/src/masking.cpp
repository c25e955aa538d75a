// masking.cpp - masking options, the salt, the phone mask and the distinct-pseudonym count.
#include "masking.hpp"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <system_error>

#include <absl/hash/hash.h>
#include <CLI/CLI.hpp>
#include <vantorell_reconciler/dpdp_synthetic_masker.hpp>
#include <vantorell_text/utf8.hpp>

namespace vantorell_batch {

namespace {

constexpr std::string_view PHONE_MASK = "+91-XXXXX-";
constexpr std::size_t PHONE_SHOWN_CHARACTERS = 4;

bool is_continuation_byte(char byte) { return (static_cast<unsigned char>(byte) & 0xC0U) == 0x80U; }

}  // namespace

void add_masking_options(CLI::App& command, MaskingOptions& options, const std::string& column) {
  command.add_option("--pan", options.pan, "Replace PANs by their pseudonym (PAN_MASK_...)")
      ->type_name(column)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  command
      .add_option("--aadhaar", options.aadhaar,
                  "Mask Aadhaar numbers to XXXX-XXXX- and their last four digits (a pseudonym "
                  "when not twelve digits)")
      ->type_name(column)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  command
      .add_option("--phone", options.phone, "Mask phone numbers to +91-XXXXX- and their last four")
      ->type_name(column)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  command
      .add_option("--id", options.id,
                  "Replace identifiers by their referential pseudonym PREFIX_...; the same value "
                  "and prefix give the same pseudonym in every file, so keys still join")
      ->type_name(column + "[=PREFIX]")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  command.add_option("--drop", options.drop, "Leave the column out")
      ->type_name(column)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  command
      .add_option("--salt-file", options.salt_file,
                  "Read the salt from the first line of FILE instead of VANTORELL_MASK_SALT")
      ->type_name("FILE");
}

IdColumn parse_id_option(std::string_view option) {
  const std::size_t equals = option.find('=');
  if (equals == std::string_view::npos) return {std::string(option), std::nullopt};
  return {std::string(option.substr(0, equals)), std::string(option.substr(equals + 1))};
}

bool read_salt(const MaskingOptions& options, const vantorell_reconciler::EnvironmentLookup& env,
               Salt& salt, std::string& error) {
  if (options.salt_file.empty()) {
    salt.value = vantorell_reconciler::masking_salt(env);
    salt.is_default = salt.value == vantorell_reconciler::DEFAULT_MASK_SALT;
    return true;
  }
  std::ifstream file(options.salt_file, std::ios::binary);
  if (!file) {
    error = options.salt_file +
            ": cannot open the salt file: " + std::generic_category().message(errno);
    return false;
  }
  std::string line;
  std::getline(file, line);
  if (file.bad()) {
    error = options.salt_file + ": cannot read the salt file";
    return false;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.empty()) {
    error = options.salt_file + ":1: the salt file's first line is empty; write the salt there";
    return false;
  }
  if (!vantorell_text::is_valid_utf8(line)) {
    error = options.salt_file + ":1: the salt is not valid UTF-8";
    return false;
  }
  salt.value = std::move(line);
  salt.is_default = salt.value == vantorell_reconciler::DEFAULT_MASK_SALT;
  return true;
}

std::string default_salt_warning() {
  return "masking under the built-in default salt, which is public: anyone can reverse these "
         "pseudonyms by digesting candidate values. Set your own secret salt in " +
         std::string(vantorell_reconciler::MASK_SALT_VARIABLE) + " or give --salt-file";
}

std::string_view rule_option(MaskRule rule) {
  switch (rule) {
    case MaskRule::keep:
      return "";
    case MaskRule::drop:
      return "--drop";
    case MaskRule::pan:
      return "--pan";
    case MaskRule::aadhaar:
      return "--aadhaar";
    case MaskRule::phone:
      return "--phone";
    case MaskRule::id:
      return "--id";
  }
  return "";
}

bool uses_salt(MaskRule rule) {
  return rule == MaskRule::pan || rule == MaskRule::aadhaar || rule == MaskRule::id;
}

// The last four characters are shown only when at least one more comes before them, so a short
// number is never shown whole; characters are code points, never a split UTF-8 sequence.
std::string mask_phone(std::string_view phone) {
  std::size_t shown_start = phone.size();
  std::size_t shown_characters = 0;
  while (shown_start > 0 && shown_characters < PHONE_SHOWN_CHARACTERS) {
    --shown_start;
    if (!is_continuation_byte(phone[shown_start])) ++shown_characters;
  }
  const std::string_view before = phone.substr(0, shown_start);
  const bool longer = std::any_of(before.begin(), before.end(),
                                  [](char byte) { return !is_continuation_byte(byte); });
  std::string masked(PHONE_MASK);
  if (shown_characters == PHONE_SHOWN_CHARACTERS && longer) masked += phone.substr(shown_start);
  return masked;
}

std::uint64_t value_hash(std::string_view value) { return absl::Hash<std::string_view>{}(value); }

namespace {

constexpr unsigned HASH_BITS = 16;
constexpr std::uint64_t HASH_MASK = (std::uint64_t{1} << HASH_BITS) - 1;
constexpr std::size_t FIRST_SLOTS = 1024;
// A shard's values wait until they are half as many as its slots (and at least this many), so
// that its table is brought into the cache once for many of them, not once for each.
constexpr std::size_t FIRST_PENDING = 1024;

// The slot of a digest: its bits above those that chose the shard are already uniform.
std::size_t home_slot(std::uint64_t digest, std::size_t mask) {
  return static_cast<std::size_t>(digest >> 6) & mask;
}

}  // namespace

void DistinctPseudonyms::add(std::span<const data_etl_engine::cleaner::PseudonymDigest> digests,
                             std::span<const std::uint64_t> value_hashes) {
  // The values are sorted by shard (a counting sort into room kept per thread), and each shard
  // is locked once for all of its values: first those that are free, then the rest, so that the
  // threads adding at once do not queue behind one another shard after shard.
  thread_local std::vector<std::size_t> order;
  thread_local std::vector<std::size_t> starts;
  starts.assign(SHARDS + 1, 0);
  for (const auto digest : digests) ++starts[digest % SHARDS + 1];
  for (std::size_t s = 0; s < SHARDS; ++s) starts[s + 1] += starts[s];
  order.resize(digests.size());
  {
    std::array<std::size_t, SHARDS> at{};
    for (std::size_t s = 0; s < SHARDS; ++s) at[s] = starts[s];
    for (std::size_t i = 0; i < digests.size(); ++i) order[at[digests[i] % SHARDS]++] = i;
  }
  const auto insert_shard = [&](std::size_t s) {
    Shard& shard = shards_[s];
    for (std::size_t k = starts[s]; k < starts[s + 1]; ++k) {
      const std::size_t i = order[k];
      shard.pending.emplace_back(digests[i], value_hashes[i]);
    }
    if (shard.pending.size() >= std::max(FIRST_PENDING, shard.slots.size() / 2)) shard.flush();
  };
  std::array<bool, SHARDS> done{};
  for (std::size_t s = 0; s < SHARDS; ++s) {
    if (starts[s] == starts[s + 1]) {
      done[s] = true;
      continue;
    }
    std::unique_lock lock(shards_[s].mutex, std::try_to_lock);
    if (!lock.owns_lock()) continue;
    insert_shard(s);
    done[s] = true;
  }
  for (std::size_t s = 0; s < SHARDS; ++s) {
    if (done[s]) continue;
    const std::lock_guard lock(shards_[s].mutex);
    insert_shard(s);
  }
}

void DistinctPseudonyms::Shard::flush() {
  if (slots.empty()) slots.assign(FIRST_SLOTS, 0);
  // A table whose pages are far from the cache: each value's slot is asked for a few values
  // ahead.
  constexpr std::size_t AHEAD = 8;
  for (std::size_t k = 0; k < pending.size(); ++k) {
    if (k + AHEAD < pending.size()) {
      __builtin_prefetch(&slots[home_slot(pending[k + AHEAD].first, slots.size() - 1)]);
    }
    insert(pending[k].first, pending[k].second);
  }
  pending.clear();
}

void DistinctPseudonyms::Shard::insert(std::uint64_t digest, std::uint64_t value_hash) {
  const std::uint64_t entry = ((digest << HASH_BITS) | (value_hash & HASH_MASK)) + 1;
  const std::size_t mask = slots.size() - 1;
  for (std::size_t at = home_slot(digest, mask);; at = (at + 1) & mask) {
    const std::uint64_t slot = slots[at];
    if (slot == 0) {
      slots[at] = entry;
      ++used;
      break;
    }
    if (((slot - 1) >> HASH_BITS) != digest) continue;
    if (slot != entry) {
      // Another value under the same digest: both are kept apart by their whole hashes, the
      // first one's marked by its digest alone.
      more.emplace(digest, value_hash);
    }
    return;
  }
  if (used * 10 < slots.size() * 7) return;
  // Seven tenths full: twice the room.
  std::vector<std::uint64_t> grown(slots.size() * 2, 0);
  const std::size_t grown_mask = grown.size() - 1;
  for (const std::uint64_t slot : slots) {
    if (slot == 0) continue;
    std::size_t at = home_slot((slot - 1) >> HASH_BITS, grown_mask);
    while (grown[at] != 0) at = (at + 1) & grown_mask;
    grown[at] = slot;
  }
  slots.swap(grown);
}

void DistinctPseudonyms::settle(const RunEach& run_each) {
  run_each_in_turn(run_each, SHARDS, [this](std::size_t s) {
    const std::lock_guard lock(shards_[s].mutex);
    shards_[s].flush();
  });
}

std::uint64_t DistinctPseudonyms::distinct_values() const {
  std::uint64_t count = 0;
  for (Shard& shard : shards_) {
    const std::lock_guard lock(shard.mutex);
    shard.flush();
    count += shard.used + shard.more.size();
  }
  return count;
}

std::uint64_t DistinctPseudonyms::distinct_pseudonyms() const {
  std::uint64_t count = 0;
  for (Shard& shard : shards_) {
    const std::lock_guard lock(shard.mutex);
    shard.flush();
    count += shard.used;
  }
  return count;
}

}  // namespace vantorell_batch

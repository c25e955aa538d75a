// masking.hpp - the masking options and salt that mask and mask-db share, the value masks, and
// the count of distinct values against distinct pseudonyms that tells a collision.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_set.h>
#include <data_etl_engine/cleaner/foreign_key_anonymizer.hpp>
#include <vantorell_console/environment.hpp>

#include "run_each.hpp"

namespace CLI {
class App;
}  // namespace CLI

namespace vantorell_batch {

// The columns to mask or drop, each named as the command names columns, and where the salt
// comes from.
struct MaskingOptions {
  std::vector<std::string> pan;
  std::vector<std::string> aadhaar;
  std::vector<std::string> phone;
  std::vector<std::string> id;  // COLUMN or COLUMN=PREFIX
  std::vector<std::string> drop;
  std::string salt_file;  // empty: the environment's salt
};

// Adds --pan, --aadhaar, --phone, --id, --drop and --salt-file to `command`; `column` is how
// help names a column ("COL", or "TABLE.COLUMN" for a database).
void add_masking_options(CLI::App& command, MaskingOptions& options, const std::string& column);

// An --id value split at its first "=": the column, and the prefix when one is given.
struct IdColumn {
  std::string column;
  std::optional<std::string> prefix;
};
IdColumn parse_id_option(std::string_view option);

struct Salt {
  std::string value;
  bool is_default = false;
};

// The salt: the first line of --salt-file without its line end, else VANTORELL_MASK_SALT as the
// other program reads it, else the built-in default. False with `error` set for a salt file that
// cannot be read, whose first line is empty, or that is not valid UTF-8. Never from the command
// line, where other users of the machine could read it.
bool read_salt(const MaskingOptions& options, const vantorell_reconciler::EnvironmentLookup& env,
               Salt& salt, std::string& error);

// The warning printed when the default salt applies.
std::string default_salt_warning();

// What is done to a column.
enum class MaskRule { keep, drop, pan, aadhaar, phone, id };

std::string_view rule_option(MaskRule rule);  // "--pan", ...

// Whether the rule's output derives from the salt: the PAN's and the identifier's pseudonyms, and
// an Aadhaar number's where it is not shown as its last four digits. Phone masks and dropped
// columns do not, so the default salt is worth a warning only when a column is given one of these.
bool uses_salt(MaskRule rule);

// "+91-XXXXX-" and the last four characters of a number of more than four; the record masker's
// phone mask.
std::string mask_phone(std::string_view phone);

// The distinct values of one masked column against their distinct pseudonyms. A value is known
// by its 48-bit pseudonym digest and 16 bits of a hash of its bytes, kept together in 8 bytes (the
// value itself never is); a digest seen with two different hashes is a collision, whose values
// are kept apart by their whole 64-bit hashes. (Two values would go uncounted as different only
// if their digests collided and 16 bits of their hashes agreed too.) Safe to add to from several
// threads; the counts do not depend on the order.
class DistinctPseudonyms {
 public:
  void add(std::span<const data_etl_engine::cleaner::PseudonymDigest> digests,
           std::span<const std::uint64_t> value_hashes);
  // Puts the values added so far in their tables, shard by shard side by side where `run_each`
  // can; the counts do it one shard after another otherwise.
  void settle(const RunEach& run_each);
  std::uint64_t distinct_values() const;
  std::uint64_t distinct_pseudonyms() const;

 private:
  static constexpr std::size_t SHARDS = 64;
  // An open-addressing set of digest and hash pairs, keyed by the digest, and the pairs added
  // but not yet put in it.
  struct Shard {
    std::mutex mutex;
    std::vector<std::uint64_t> slots;  // digest << 16 | hash bits, plus one; 0 for an empty slot
    std::size_t used = 0;
    absl::flat_hash_set<std::pair<std::uint64_t, std::uint64_t>>
        more;                                                      // values beyond a digest's first
    std::vector<std::pair<std::uint64_t, std::uint64_t>> pending;  // digest and value hash

    void insert(std::uint64_t digest, std::uint64_t value_hash);
    void flush();  // puts the pending pairs in the table
  };
  // The counts put the pending pairs in first; they are the same either way.
  mutable std::array<Shard, SHARDS> shards_;
};

// The 64-bit hash a value is told apart by in DistinctPseudonyms.
std::uint64_t value_hash(std::string_view value);

}  // namespace vantorell_batch

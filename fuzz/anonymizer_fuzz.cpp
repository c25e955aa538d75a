// anonymizer_fuzz.cpp - referential pseudonyms and the Aadhaar mask for any salt, value and
// prefix: the pseudonym's shape and digits against OpenSSL's one-shot digest, its dependence on
// the salt and value bytes only, and the mask's choice between the last four digits and a
// pseudonym.
#include <cstdint>
#include <string>
#include <string_view>

#include <openssl/sha.h>
#include <data_etl_engine/cleaner/foreign_key_anonymizer.hpp>

#include "fuzz_support.hpp"

namespace {

using data_etl_engine::cleaner::mask_aadhaar;
using data_etl_engine::cleaner::referential_pseudonym;

bool is_pseudonym(std::string_view text, std::string_view prefix) {
  if (text.size() != prefix.size() + 13 || text.substr(0, prefix.size()) != prefix ||
      text[prefix.size()] != '_') {
    return false;
  }
  for (const char c : text.substr(prefix.size() + 1)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// The pseudonym from OpenSSL's one-shot digest of salt and value, as the definition reads.
std::string one_shot_pseudonym(const std::string& salt, const std::string& value,
                               const std::string& prefix) {
  const std::string message = salt + value;
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest);
  std::string pseudonym = prefix + "_";
  for (int k = 0; k < 6; ++k) {
    pseudonym += "0123456789abcdef"[digest[k] >> 4];
    pseudonym += "0123456789abcdef"[digest[k] & 0x0f];
  }
  return pseudonym;
}

}  // namespace

// A salt, a value and a prefix (each a length byte and its bytes); the rest is an Aadhaar number.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vantorell_fuzz::ByteReader input(data, size);
  const std::string salt = input.text(40);
  const std::string value = input.text(40);
  const std::string prefix = input.text_from({"PAN_MASK", "AADHAAR", "clients", ""});
  const std::string aadhaar = input.rest();

  const std::string pseudonym = referential_pseudonym(salt, value, prefix);
  FUZZ_CHECK(is_pseudonym(pseudonym, prefix));
  FUZZ_CHECK(pseudonym == one_shot_pseudonym(salt, value, prefix));
  FUZZ_CHECK(pseudonym == referential_pseudonym(salt, value, prefix));
  // The prefix is only put in front of the digits.
  const std::string other_prefix = referential_pseudonym(salt, value, "p");
  FUZZ_CHECK(other_prefix.substr(1) == pseudonym.substr(prefix.size()));
  // Salt and value are digested as one run of bytes, with nothing between them.
  if (!salt.empty()) {
    const std::string moved =
        referential_pseudonym(salt.substr(0, salt.size() - 1), salt.back() + value, prefix);
    FUZZ_CHECK(moved == pseudonym);
  }

  const std::string masked = mask_aadhaar(salt, aadhaar);
  std::string digits;
  for (const char c : aadhaar) {
    if (c >= '0' && c <= '9') digits += c;
  }
  if (digits.size() == 12) {
    FUZZ_CHECK(masked == "XXXX-XXXX-" + digits.substr(8));
  } else {
    FUZZ_CHECK(masked == referential_pseudonym(salt, aadhaar, "AADHAAR"));
  }

  // The published digest of "abc", for a fixed point among the fuzzed ones.
  FUZZ_CHECK(referential_pseudonym("", "abc", "P") == "P_ba7816bf8f01");
  FUZZ_CHECK(referential_pseudonym("a", "bc", "P") == "P_ba7816bf8f01");
  return 0;
}

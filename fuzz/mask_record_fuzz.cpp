// mask_record_fuzz.cpp - one customer record masked under any salt: every identifier becomes its
// pseudonym or mask, the phone shows at most its last four characters, and the synthetic figures
// follow from the identifier's bytes and stay in range.
#include <cstdint>
#include <string>
#include <string_view>

#include <data_etl_engine/cleaner/foreign_key_anonymizer.hpp>
#include <vantorell_reconciler/dpdp_synthetic_masker.hpp>
#include <vantorell_text/utf8.hpp>

#include "fuzz_support.hpp"

namespace {

using namespace vantorell_reconciler;
using data_etl_engine::cleaner::mask_aadhaar;
using data_etl_engine::cleaner::referential_pseudonym;

constexpr std::string_view PHONE_MASK = "+91-XXXXX-";

// The last `count` code points of well-formed text.
std::string_view last_code_points(std::string_view text, std::size_t count) {
  std::size_t start = text.size();
  while (start > 0 && count > 0) {
    --start;
    if ((static_cast<unsigned char>(text[start]) & 0xC0U) != 0x80U) --count;
  }
  return text.substr(start);
}

}  // namespace

// Salt, table, identifier, PAN and Aadhaar number (each a length byte and its bytes); the rest is
// the phone number.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vantorell_fuzz::ByteReader input(data, size);
  const std::string salt = input.text_from({std::string(DEFAULT_MASK_SALT), ""});
  const std::string table = input.text_from({"clients", "users", ""});
  const std::string id = input.text(64);
  const std::string pan = input.text_from({"ABCDE1234F", "abcde1234f", ""});
  const std::string aadhaar = input.text_from({"894567123490", "1234 5678 9012", "12345678901"});
  const std::string phone = input.rest();

  const MaskedRecord record = mask_record(salt, table, id, pan, aadhaar, phone);
  FUZZ_CHECK(record.master_id == referential_pseudonym(salt, id, table));
  FUZZ_CHECK(record.masked_pan == referential_pseudonym(salt, pan, "PAN_MASK"));
  FUZZ_CHECK(record.masked_aadhaar == mask_aadhaar(salt, aadhaar));

  const std::string_view phone_mask = record.masked_phone;
  FUZZ_CHECK(phone_mask.substr(0, PHONE_MASK.size()) == PHONE_MASK);
  const std::string_view shown = phone_mask.substr(PHONE_MASK.size());
  FUZZ_CHECK(shown.size() <= phone.size() && phone.ends_with(shown));
  if (vantorell_text::is_valid_utf8(phone)) {
    FUZZ_CHECK(vantorell_text::is_valid_utf8(record.masked_phone));
    // A number of more than four characters shows its last four; a shorter one shows nothing.
    if (vantorell_text::code_point_count(phone) > 4) {
      FUZZ_CHECK(shown == last_code_points(phone, 4));
    } else {
      FUZZ_CHECK(shown.empty());
    }
  }

  std::uint32_t seed = 0;
  for (const char c : id) seed += static_cast<unsigned char>(c);
  FUZZ_CHECK(record.synthetic_balance == static_cast<double>(seed) + 10000.0);
  FUZZ_CHECK(record.synthetic_credit_score == seed % 200 + 650);
  FUZZ_CHECK(record.synthetic_credit_score >= 650 && record.synthetic_credit_score < 850);
  return 0;
}

// dpdp_synthetic_masker_test.cpp - record masking, the synthetic figures and the salt setting.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <data_etl_engine/cleaner/foreign_key_anonymizer.hpp>
#include <vantorell_console/environment.hpp>
#include <vantorell_reconciler/dpdp_synthetic_masker.hpp>

#include "support/sha256_paths.hpp"

namespace vantorell_reconciler {
namespace {

// Checks how customer fields become pseudonyms, partly hidden numbers and synthetic figures, and
// how the salt is chosen. Some tests pin fixed results, others compare mask_record with the
// single-field functions and mask_records with mask_record. Several repeat their cases under each
// available digest path or wide code setting, held in place by a scoped object, because the
// results must not depend on it. environment_of gives masking_salt a lookup over a map it owns.
EnvironmentLookup environment_of(std::map<std::string, std::string, std::less<>> variables) {
  return [variables = std::move(variables)](std::string_view name) -> std::optional<std::string> {
    // The map's transparent comparison lets a string_view be looked up without first building a
    // string.
    const auto found = variables.find(name);
    if (found == variables.end()) {
      return std::nullopt;
    }
    return found->second;
  };
}

TEST(MaskRecordTest, BuiltInCustomer) {
  const MaskedRecord record = mask_record(DEFAULT_MASK_SALT, "clients", "CL-8921", "ABCDE1234F",
                                          "894567123490", "9811223344");
  EXPECT_EQ("clients_7177928d4e18", record.master_id);
  EXPECT_EQ("PAN_MASK_38229fb3b752", record.masked_pan);
  EXPECT_EQ("XXXX-XXXX-3490", record.masked_aadhaar);
  EXPECT_EQ("+91-XXXXX-3344", record.masked_phone);
  // Both figures come from the byte sum of the identifier. The bytes of CL-8921 add up to 400, so
  // the balance is 10000 + 400 and the score 650 + 400 mod 200 = 650.
  EXPECT_EQ(10400.0, record.synthetic_balance);
  EXPECT_EQ(650U, record.synthetic_credit_score);
}

TEST(MaskRecordTest, DemonstrationUser) {
  const MaskedRecord record =
      mask_record(DEFAULT_MASK_SALT, "users", "U-1", "ABCDE1234F", "123456789012", "9988776655");
  EXPECT_EQ("users_fc4a31c8e994", record.master_id);
  // This is the pseudonym the same PAN has under the clients table, so the table name plays no
  // part in it.
  EXPECT_EQ("PAN_MASK_38229fb3b752", record.masked_pan);
  EXPECT_EQ("XXXX-XXXX-9012", record.masked_aadhaar);
  EXPECT_EQ("+91-XXXXX-6655", record.masked_phone);
  // The bytes of U-1 add up to 85 + 45 + 49 = 179, which gives 10000 + 179 here and 650 + 179 for
  // the score.
  EXPECT_EQ(10179.0, record.synthetic_balance);
  EXPECT_EQ(829U, record.synthetic_credit_score);
}

// The score stays between 650 and 849 because only the sum modulo 200 is added, while the balance
// takes the full 32-bit sum. The identifier "dc" has the sum 199 and reaches 849; "dd" has 200 and
// drops back to 650.
TEST(MaskRecordTest, SeedSumsEveryByteOfTheIdentifier) {
  struct Case {
    std::string id;
    std::uint32_t score;
    double balance;
  };
  // For the wrapping case, 16,843,010 times 255 is 4,294,967,550, which leaves 254 after 2^32 is
  // taken off. The balance is then 10254 and the score 650 + 54 = 704.
  const Case cases[] = {
      {"", 650, 10000.0},
      {"A", 715, 10065.0},
      {"dc", 849, 10199.0},        // byte sum 199
      {"dd", 650, 10200.0},        // byte sum 200
      {"CL-8921X", 738, 10488.0},  // the eighth byte counts too
      // Past eight bytes the last ones overlap those already added and count once; high
      // bytes do not carry into their neighbours' sums.
      {"CL-89210X", 786, 10536.0},
      {"\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 745, 12295.0},
      {"CUSTOMER-00000004", 709, 11059.0},
      {"CUSTOMER-000000042", 759, 11109.0},
      {"é", 814, 10364.0},  // 0xC3 + 0xA9
      // 0xFF bytes whose sum passes 2^32 by 254: the seed wraps.
      {std::string(16'843'010, '\xFF'), 704, 10254.0},  // NOLINT(bugprone-string-constructor)
      // As much as the wide code reads at once, and one byte more.
      {std::string(64, '\xFF'), 770, 26320.0},
      {std::string(65, '\xFF'), 825, 26575.0},
  };
  for (const bool wide : vantorell_test::available_wide_code_settings()) {
    // The setting holds for the whole loop over the cases and ends with this scope, before the
    // next setting is taken.
    const vantorell_test::ScopedWideCode in_use(wide);
    for (const Case& c : cases) {
      // Only the first twenty bytes go into the trace, since one identifier is almost 17 million
      // bytes long.
      SCOPED_TRACE(testing::Message() << (wide ? "wide, " : "narrow, ") << c.id.substr(0, 20));
      const MaskedRecord record =
          mask_record(DEFAULT_MASK_SALT, "t", c.id, "ABCDE1234F", "894567123490", "9811223344");
      EXPECT_EQ(c.score, record.synthetic_credit_score);
      // Exact comparison of doubles works here because whole numbers of this size are represented
      // exactly.
      EXPECT_EQ(c.balance, record.synthetic_balance);
    }
  }
}

// The last four characters are shown only if the number has more than four: 12345 shows 2345, but
// 1234 shows nothing.
TEST(MaskRecordTest, PhoneShowsLastFourCharactersOfALongerNumber) {
  struct Case {
    std::string_view phone;
    std::string_view expected;
  };
  // Stray continuation bytes do not count towards the four, yet they stay in the text if they lie
  // inside the shown part. In the last case the characters are 0, 1, 2, 3 and 4, so the shown text
  // starts at 1 and keeps both stray bytes. Literals are split after \x80 because the digits that
  // follow would be read as part of the escape.
  const Case cases[] = {
      {"9811223344", "+91-XXXXX-3344"},
      {"09811223344", "+91-XXXXX-3344"},
      {"+91 98112 23344", "+91-XXXXX-3344"},
      {"12345", "+91-XXXXX-2345"},
      {"12345678", "+91-XXXXX-5678"},
      {"\u0967"
       "12345",
       "+91-XXXXX-2345"},  // eight bytes, the first three one character
      // Four characters or fewer: none is shown, so the number never appears whole.
      {"1234", "+91-XXXXX-"},
      {"123", "+91-XXXXX-"},
      {"", "+91-XXXXX-"},
      {"४४४४", "+91-XXXXX-"},
      // Characters are code points, never split bytes.
      {"98112233४४", "+91-XXXXX-33४४"},
      {"981122334४", "+91-XXXXX-334४"},
      {"१२३४५", "+91-XXXXX-२३४५"},
      // Shown texts of five bytes, the most a short string holds with the mask, and of six.
      {"12345é", "+91-XXXXX-345é"},
      {"1234éé", "+91-XXXXX-34éé"},
      // Bytes that continue a sequence none started count as no character.
      {"\x80\x80\x80\x80\x80\x80", "+91-XXXXX-"},
      {"\x80"
       "1234",
       "+91-XXXXX-"},
      {"\x80"
       "12345",
       "+91-XXXXX-2345"},
      {"0123\x80\x80"
       "4",
       "+91-XXXXX-123\x80\x80"
       "4"},
  };
  // As much as the wide code reads at once, and one byte more, with a multi-byte tail.
  const std::string long_numbers[] = {std::string(58, '9') + "12३४", std::string(59, '9') + "12३४"};
  for (const bool wide : vantorell_test::available_wide_code_settings()) {
    const vantorell_test::ScopedWideCode in_use(wide);
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << (wide ? "wide, " : "narrow, ") << c.phone);
      const MaskedRecord record = mask_record(DEFAULT_MASK_SALT, "clients", "CL-8921", "ABCDE1234F",
                                              "894567123490", c.phone);
      EXPECT_EQ(c.expected, record.masked_phone);
      // The function for a single phone must agree with the record's field, so both are held to
      // the same text.
      EXPECT_EQ(c.expected, mask_phone(c.phone));
    }
    for (const std::string& number : long_numbers) {
      // The tail mixes one-byte digits with three-byte ones, so taking the last four bytes instead
      // of characters would give another text.
      EXPECT_EQ("+91-XXXXX-12३४", mask_phone(number)) << number.size() << " bytes";
    }
  }
}

// The number has eleven digits where twelve are expected, so none of them is shown and a digest
// stands in the field instead.
TEST(MaskRecordTest, MalformedAadhaarBecomesAPseudonym) {
  const MaskedRecord record = mask_record(DEFAULT_MASK_SALT, "clients", "CL-8921", "ABCDE1234F",
                                          "1234 5678 901", "9811223344");
  EXPECT_EQ("AADHAAR_f95a0c6253d4", record.masked_aadhaar);
}

TEST(MaskRecordTest, PanIsNeitherValidatedNorNormalised) {
  struct Case {
    std::string_view pan;
    std::string_view expected;
  };
  // Case and spaces change the digest: three spellings of one PAN give three pseudonyms, and an
  // empty PAN is still given one.
  const Case cases[] = {
      {"ABCDE1234F", "PAN_MASK_38229fb3b752"},
      {"abcde1234f", "PAN_MASK_6cda04b966ed"},
      {"abcde 1234f", "PAN_MASK_29aa0fcf94bf"},
      {"", "PAN_MASK_b8ccd8a70ed0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pan);
    const MaskedRecord record =
        mask_record(DEFAULT_MASK_SALT, "clients", "CL-8921", c.pan, "894567123490", "9811223344");
    EXPECT_EQ(c.expected, record.masked_pan);
  }
}

TEST(MaskRecordTest, OperatorSaltChangesPseudonymsAndIsNotKept) {
  const std::string salt = "operator-salt-7";
  const MaskedRecord record =
      mask_record(salt, "clients", "CL-8921", "ABCDE1234F", "12345678901", "9811223344");
  EXPECT_EQ("clients_177906ffa96f", record.master_id);
  EXPECT_EQ("PAN_MASK_fb11d0d56037", record.masked_pan);
  // Each text field of the record is searched, and a failure prints the field that contained the
  // salt.
  for (const std::string* text :
       {&record.master_id, &record.masked_pan, &record.masked_aadhaar, &record.masked_phone}) {
    EXPECT_EQ(std::string::npos, text->find(salt)) << *text;
  }
}

TEST(MaskRecordTest, PseudonymsAreThePrimitivesOnEveryDigestPath) {
  // Identifiers from empty to past the one-block limit under the default salt, so both
  // pseudonyms of a record are digested together, alone, or streamed.
  const std::string_view tables[] = {"clients", "users", "",
                                     "a_table_name_longer_than_a_short_string"};
  const std::string_view pans[] = {"ABCDE1234F", "abcde1234f", "",
                                   "PAN-THAT-IS-FAR-TOO-LONG-TO-FIT-ONE-BLOCK"};
  const std::string_view aadhaars[] = {"894567123490", "1234 5678 901", "१२३४५६७८९०१२"};
  for (const vantorell_test::Sha256Path& path : vantorell_test::available_sha256_paths()) {
    const vantorell_test::ScopedSha256Path in_use(path);
    // Table and PAN both follow the length modulo 4 and so move in step, while the Aadhaar number
    // follows it modulo 3. The combinations repeat every twelve lengths, and each comes with
    // identifiers of several sizes.
    for (std::size_t length = 0; length <= 40; ++length) {
      const std::string id = "CL-" + std::string(length, static_cast<char>('0' + length % 10));
      const std::string_view table = tables[length % std::size(tables)];
      const std::string_view pan = pans[length % std::size(pans)];
      const std::string_view aadhaar = aadhaars[length % std::size(aadhaars)];
      SCOPED_TRACE(testing::Message() << path.name << ", " << table << " " << id << " " << pan);
      const MaskedRecord record =
          mask_record(DEFAULT_MASK_SALT, table, id, pan, aadhaar, "9811223344");
      // The table name is the prefix of the master identifier, whereas the PAN below uses the
      // fixed prefix PAN_MASK. That is why equal PANs match across tables and equal identifiers do
      // not.
      EXPECT_EQ(data_etl_engine::cleaner::referential_pseudonym(DEFAULT_MASK_SALT, id, table),
                record.master_id);
      EXPECT_EQ(data_etl_engine::cleaner::referential_pseudonym(DEFAULT_MASK_SALT, pan, "PAN_MASK"),
                record.masked_pan);
      EXPECT_EQ(data_etl_engine::cleaner::mask_aadhaar(DEFAULT_MASK_SALT, aadhaar),
                record.masked_aadhaar);
    }
  }
}

TEST(MaskRecordsTest, EachResultIsTheOneMaskRecordGivesOnEveryDigestPath) {
  // Records whose values fit one block, two or more with the salt, Aadhaar numbers shown or
  // given a pseudonym, phones of other scripts and empty texts, mixed so that a batch holds any
  // number of each; lists shorter than a batch, of one batch, just past it and of several.
  const std::string_view tables[] = {"clients", "", "c", "vendor_kyc_records_2024"};
  // This identifier has 16 + 100 = 116 bytes, and the salt used below adds 24. Two SHA-256 blocks
  // have room for 119 bytes beside the padding, so its digest needs a third.
  const std::string past_two_blocks = "CUSTOMER/MUMBAI/" + std::string(100, '7');
  const std::string devanagari_digits = "\u0967\u0968\u0969\u096A\u096B\u096C\u096D\u096E";
  const std::string_view ids[] = {"CL-0000001", "", "f4b1b646-33be-40f5-915c-61236c88c537",
                                  "CUSTOMER/MUMBAI/ANDHERI-EAST/2024-25/000000000042",
                                  past_two_blocks};
  const std::string_view pans[] = {"ABCDE1234F", "", " abcde1234f ",
                                   "PAN-THAT-IS-FAR-TOO-LONG-TO-FIT-ONE-BLOCK-WITH-THE-SALT"};
  // The twelve digits take three bytes each, 36 in all. They are held in a named string because
  // the array below keeps only a view of them.
  const std::string twelve_devanagari_digits = devanagari_digits + "\u096F\u0966\u0967\u0968";
  const std::string_view aadhaars[] = {"894567123490", "1234 5678 901", "Aadhaar: 326842369829",
                                       twelve_devanagari_digits, ""};
  const std::string_view phones[] = {"9811223344", "", "871", "\u096C\u096B\u096A\u0966\u096F",
                                     "9187358055 / 022-24567890"};
  std::vector<CustomerFields> records;
  // The strides 3 and 7 share no factor with the five entries they run over, so every identifier
  // and Aadhaar number still comes up. PANs change at every second record. Record 1, for example,
  // takes table 1, identifier 3, PAN 0, Aadhaar 2 and phone 1, and the whole pattern repeats after
  // 40 records.
  for (std::size_t k = 0; k < 100; ++k) {
    records.push_back({tables[k % std::size(tables)], ids[(k * 3) % std::size(ids)],
                       pans[(k / 2) % std::size(pans)], aadhaars[(k * 7) % std::size(aadhaars)],
                       phones[k % std::size(phones)]});
  }
  const std::string salt = "quorvex_mask_pepper_8413";
  for (const vantorell_test::Sha256Path& path : vantorell_test::available_sha256_paths()) {
    const vantorell_test::ScopedSha256Path in_use(path);
    for (const std::size_t count : {0UL, 1UL, 7UL, 8UL, 9UL, 41UL, 100UL}) {
      SCOPED_TRACE(testing::Message() << path.name << ", " << count << " records");
      // Every count takes its records from the front of the same list, so a record meets different
      // batch sizes and keeps its index.
      const std::vector<MaskedRecord> masked = mask_records(salt, std::span(records).first(count));
      // A wrong size must end the test here, as the loop below indexes the result up to count.
      ASSERT_EQ(count, masked.size());
      for (std::size_t k = 0; k < count; ++k) {
        const CustomerFields& r = records[k];
        // The single-record function is the yardstick and runs under the same digest path. The
        // preceding test ties it to the primitives on each path.
        const MaskedRecord one = mask_record(salt, r.table, r.id, r.pan, r.aadhaar, r.phone);
        EXPECT_EQ(one.master_id, masked[k].master_id) << "record " << k;
        EXPECT_EQ(one.masked_pan, masked[k].masked_pan) << "record " << k;
        EXPECT_EQ(one.masked_aadhaar, masked[k].masked_aadhaar) << "record " << k;
        EXPECT_EQ(one.masked_phone, masked[k].masked_phone) << "record " << k;
        EXPECT_EQ(one.synthetic_balance, masked[k].synthetic_balance) << "record " << k;
        EXPECT_EQ(one.synthetic_credit_score, masked[k].synthetic_credit_score) << "record " << k;
      }
    }
  }
}

// Only a non-empty, valid UTF-8 value replaces the built-in salt. It is then taken as it stands,
// with its spaces neither trimmed nor collapsed.
TEST(MaskingSaltTest, DefaultUnlessSetToNonEmptyText) {
  struct Case {
    std::string_view label;
    std::optional<std::string> value;
    std::string_view expected;
  };
  const Case cases[] = {
      {"unset", std::nullopt, "quorvex_mask_pepper_8413"},
      {"empty", "", "quorvex_mask_pepper_8413"},
      {"not valid UTF-8", "salt\xFF", "quorvex_mask_pepper_8413"},
      {"set", "operator-salt-7", "operator-salt-7"},
      {"set with spaces kept", " s a l t ", " s a l t "},
      {"set to non-ASCII text", "नमक-₹", "नमक-₹"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The variable without the prefix is present in every case, so a lookup under that name would
    // show up as the salt "wrong name".
    std::map<std::string, std::string, std::less<>> variables = {{"MASK_SALT", "wrong name"}};
    // For the unset case the variable is left out of the map altogether, which is not the same as
    // an empty value.
    if (c.value.has_value()) {
      variables.emplace("VANTORELL_MASK_SALT", *c.value);
    }
    EXPECT_EQ(c.expected, masking_salt(environment_of(std::move(variables))));
  }
}

}  // namespace
}  // namespace vantorell_reconciler

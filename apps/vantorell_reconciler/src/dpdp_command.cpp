// dpdp_command.cpp - the dpdp command: masks one built-in customer whose PAN comes from the
// command line.
#include <string>
#include <string_view>

#include <vantorell_console/console.hpp>
#include <vantorell_reconciler/dpdp_synthetic_masker.hpp>

#include "commands.hpp"

namespace vantorell_reconciler {

namespace {

constexpr std::string_view DPDP_BANNER =
    "\U0001F6E1\U0000FE0F [DPDP ACT 2023 & GDPR SYNTHETIC DATA GENERATOR (RF6/FA6)]";

// Becomes the leading part passed for the master ID's text, alongside the digest of the record
// identifier.
constexpr std::string_view SAMPLE_TABLE = "clients";
constexpr std::string_view SAMPLE_RECORD_ID = "CL-8921";
constexpr std::string_view SAMPLE_AADHAAR = "894567123490";
constexpr std::string_view SAMPLE_PHONE = "9811223344";

}  // namespace

CommandStatus run_dpdp_command(const Invocation& args, Console& console) {
  console.banner(DPDP_BANNER, Colour::bright_yellow);
  const std::string salt = masking_salt(args.environment);
  // Only the PAN varies with the command line; it defaults to ABCDE1234F, and "--pan=" passes an
  // empty text through unchanged.
  const MaskedRecord record =
      mask_record(salt, SAMPLE_TABLE, SAMPLE_RECORD_ID, args.value, SAMPLE_AADHAAR, SAMPLE_PHONE);
  console.detail("Raw PAN Provided", styled(args.value, Colour::red));
  console.detail("Masked PAN", styled(record.masked_pan, Colour::green));
  console.detail("Masked Aadhaar", styled(record.masked_aadhaar, Colour::green));
  // Keeps just the last four digits of the sample number: +91-XXXXX-3344.
  console.detail("Masked Phone", styled(record.masked_phone, Colour::green));
  console.detail("Referential Master ID", styled(record.master_id, Colour::cyan));
  // Score and balance both come from the byte sum of the identifier, so they are the same for
  // every PAN. "CL-8921" sums to 400, giving a score of 400 modulo 200 plus 650, or 650, and a
  // balance of 10400.
  console.detail("Synthetic Credit Score",
                 std::to_string(record.synthetic_credit_score) + " (Real Distribution)");
  console.detail("Synthetic Balance", format_rupees(record.synthetic_balance));
  return console.status();
}

}  // namespace vantorell_reconciler

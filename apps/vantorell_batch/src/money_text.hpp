// money_text.hpp - rupee amounts as people write them in registers and bank exports, and as the
// program writes them back: plain in table cells, with Indian grouping in messages.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vantorell_batch {

// An amount read from a cell: the nearest double to the written number (what the engines take)
// and the same amount in whole paise (what exact comparisons take).
struct Money {
  double rupees = 0.0;
  std::int64_t paise = 0;
  bool blank = false;  // the cell was empty, white space or a lone "-"
};

// Reads `cell` as an amount: digits with Indian (1,23,456.78) or western (123,456.78) grouping
// or none, an optional point and decimals, an optional "₹", "Rs.", "Rs" or "INR" before it, a
// minus sign or parentheses for a negative amount, and an optional "/-" after it. Surrounding
// white space is ignored; an empty cell, or a lone "-" as spreadsheets show zero, is zero and
// blank. Anything else (commas in other places, a second point, letters, "nan") is not an amount:
// false, with `why` saying what is wrong. Paise beyond two decimals are rounded half to even.
bool read_money(std::string_view cell, Money& money, std::string& why);

// `rupees` with two decimals and no grouping ("1240.50", "-3.00"), as table cells hold amounts.
std::string plain_amount(double rupees);
// Paise as rupees with two decimals and no grouping.
std::string plain_paise(std::int64_t paise);

// "₹" and the amount with two decimals in Indian grouping ("₹1,23,456.00"); a negative amount
// has its minus before the sign ("-₹1,240.00"). For messages and reasons.
std::string indian_rupees(double rupees);
// The same for an amount in paise.
std::string indian_paise(std::int64_t paise);

}  // namespace vantorell_batch

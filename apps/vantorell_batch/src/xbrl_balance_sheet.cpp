// xbrl_balance_sheet.cpp - facts resolved to their contexts and units, grouped by instant, and
// compared with the tolerance their decimals give.
#include "xbrl_balance_sheet.hpp"

#include <algorithm>
#include <charconv>
#include <map>

namespace vantorell_batch {

namespace {

using Units = DecimalAmount::Units;

// Eighteen digits before the point and ten after make at most 28, while a signed 128-bit integer
// holds 38 in full, so sums and differences of two amounts cannot overflow.
constexpr int MOST_INTEGER_DIGITS = 18;
// Decimals beyond these bounds are as exact as the amounts can be, or wider than any balance.
constexpr int FINEST_DECIMALS = DecimalAmount::SCALE - 1;
// Gives half_unit 5 * 10^35 units at most; two such tolerances add up to 10^36, still within 128
// bits.
constexpr int COARSEST_DECIMALS = -26;
constexpr std::string_view CURRENCY_INR = "INR";

constexpr std::string_view MISSING_ASSETS = "Missing required XBRL tag: TotalAssets";
constexpr std::string_view MISSING_LIABILITIES = "Missing required XBRL tag: TotalLiabilities";

// An exponent of zero or less gives 1. The largest one asked for here is 35, from half_unit at
// COARSEST_DECIMALS.
Units power_of_ten(int exponent) {
  Units value = 1;
  for (int i = 0; i < exponent; ++i) value *= 10;
  return value;
}

Units absolute(Units value) { return value < 0 ? -value : value; }

// Counts the digits of the scaled integer, the ten decimal places included. Zero has no digits by
// this count, so accuracy() deals with a zero amount before calling it.
int digit_count(Units value) {
  int digits = 0;
  for (value = absolute(value); value > 0; value /= 10) ++digits;
  return digits;
}

std::string_view trim(std::string_view text) {
  constexpr std::string_view SPACE = " \t\r\n";
  const std::size_t first = text.find_first_not_of(SPACE);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(SPACE) - first + 1);
}

// The tolerance of a value accurate to `decimals` places: half a unit of the last place.
DecimalAmount half_unit(int decimals) {
  // From ten decimals on, half a unit is smaller than one stored unit and the exponent below would
  // be negative, so the value counts as exact.
  if (decimals > FINEST_DECIMALS) return {};
  // For decimals 2 this is 5 * 10^7 units, or 0.005; for decimals -5 it is 5 * 10^14 units, or
  // 50,000.
  return {5 * power_of_ten(DecimalAmount::SCALE - 1 - decimals)};
}

std::string item_label(BalanceSheetItem item) {
  return item == BalanceSheetItem::assets ? "Total assets" : "Total equity and liabilities";
}

std::string where(const XbrlFact& fact) {
  return fact.element + " at line " + std::to_string(fact.at.line);
}

}  // namespace

// Works on the digits as text, never through floating point, so no value is rounded on the way in.
// `amount` is written only on success.
bool parse_decimal_amount(std::string_view text, DecimalAmount& amount) {
  text = trim(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  const std::size_t point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  std::string_view fraction = point == std::string_view::npos ? "" : text.substr(point + 1);
  const auto digits = [](std::string_view part) {
    return std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  // "5." and ".5" pass, but a lone point or sign does not. A second point ends up in `fraction`,
  // where the digit test refuses it.
  if ((whole.empty() && fraction.empty()) || !digits(whole) || !digits(fraction)) return false;
  // Leading zeros do not count towards the eighteen digits. When `whole` is empty or all zeros the
  // search finds nothing, and the minimum turns that into its full length.
  const std::size_t leading = std::min(whole.find_first_not_of('0'), whole.size());
  if (whole.size() - leading > static_cast<std::size_t>(MOST_INTEGER_DIGITS)) return false;
  // Zeros past the tenth place change nothing and are dropped; a digit still left beyond it would
  // be lost, so the text is then refused.
  while (fraction.size() > static_cast<std::size_t>(DecimalAmount::SCALE) &&
         fraction.back() == '0') {
    fraction.remove_suffix(1);
  }
  if (fraction.size() > static_cast<std::size_t>(DecimalAmount::SCALE)) return false;
  Units units = 0;
  for (const char c : whole.substr(leading)) units = units * 10 + (c - '0');
  // Always appends ten places, with zeros for those not written: "1234.5" becomes
  // 12,345,000,000,000 units.
  for (std::size_t i = 0; i < static_cast<std::size_t>(DecimalAmount::SCALE); ++i) {
    units = units * 10 + (i < fraction.size() ? fraction[i] - '0' : 0);
  }
  amount.units = negative ? -units : units;
  return true;
}

std::string format_decimal_amount(const DecimalAmount& amount, int decimals) {
  // Keeps the exponent on the next line between 0 and SCALE.
  decimals = std::clamp(decimals, 0, DecimalAmount::SCALE);
  const Units divisor = power_of_ten(DecimalAmount::SCALE - decimals);
  Units quotient = absolute(amount.units) / divisor;
  const Units remainder = absolute(amount.units) % divisor;
  // A tie goes to the even digit: at two decimals 0.125 leaves quotient 12 and stays 0.12, while
  // 0.135 leaves 13 and becomes 0.14.
  if (remainder * 2 > divisor || (remainder * 2 == divisor && quotient % 2 == 1)) ++quotient;
  // Written from the last digit backwards, then turned round.
  std::string text;
  Units rest = quotient;
  // Running through `place == decimals` guarantees a digit before the point: quotient 5 at two
  // decimals is written "50.0" and turned into "0.05".
  for (int place = 0; place <= decimals || rest > 0; ++place) {
    if (place == decimals && decimals > 0) text += '.';
    text += static_cast<char>('0' + static_cast<int>(rest % 10));
    rest /= 10;
  }
  // A negative amount that rounds to zero is written without a sign, so "-0.00" never appears.
  if (amount.units < 0 && quotient > 0) text += '-';
  return {text.rbegin(), text.rend()};
}

std::string format_exact_amount(const DecimalAmount& amount) {
  int decimals = DecimalAmount::SCALE;
  // Drops a decimal while the last one shown would be zero. For 0.005, which is 5 * 10^7 units, it
  // stops at three because 10^8 does not divide that, so the formatting below has nothing to
  // round.
  while (decimals > 2 && amount.units % power_of_ten(DecimalAmount::SCALE - decimals + 1) == 0) {
    --decimals;
  }
  return format_decimal_amount(amount, decimals);
}

namespace {

// Money as a line of the report shows it: "₹" before rupees, the code after other currencies.
std::string money(const DecimalAmount& amount, const std::string& currency) {
  const std::string number = format_exact_amount(amount);
  return currency == CURRENCY_INR ? "₹" + number : number + " " + currency;
}

// run() first hands every fact to take(), which files it under its instant in `periods_` or
// `nil_`, or records why it cannot. Only then does finish_period() compare the two totals of each
// instant. The instance is held by reference and the result is moved out at the end, so a Checker
// serves a single run.
class Checker {
 public:
  explicit Checker(const XbrlInstance& instance) : instance_(instance) {}

  BalanceSheetCheck run();

 private:
  void take(const XbrlFact& fact);
  // Fills in the decimals and tolerance of `figure`. When it returns false it has already recorded
  // the problem, so the caller just drops the fact.
  bool accuracy(const XbrlFact& fact, const DecimalAmount& amount, ReportedFigure& figure);
  void finish_period(BalanceSheetPeriod& period);
  void problem(std::string text) { result_.problems.push_back(std::move(text)); }

  const XbrlInstance& instance_;
  BalanceSheetCheck result_;
  // The key is the instant's text, compared as a string. That puts dates written year first in
  // date order, and it makes two spellings of one date two periods.
  std::map<std::string, BalanceSheetPeriod, std::greater<>> periods_;  // latest first
  std::map<std::pair<std::string, BalanceSheetItem>, XbrlPosition> nil_;
};

bool Checker::accuracy(const XbrlFact& fact, const DecimalAmount& amount, ReportedFigure& figure) {
  if (fact.decimals && fact.precision) {
    problem(where(fact) + " has both decimals and precision; it may have only one");
    return false;
  }
  const std::optional<std::string>& given = fact.decimals ? fact.decimals : fact.precision;
  if (!given) {
    problem(where(fact) + " has neither decimals nor precision, so its rounding is unknown");
    return false;
  }
  const std::string_view text = trim(*given);
  if (text == "INF") {
    figure.decimals = "INF";
    return true;
  }
  int number = 0;
  const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), number);
  // from_chars stops at the first character it cannot use, hence the check that it reached the
  // end: "2x" is refused, and so are "+2" and a number too large for int.
  if (status != std::errc() || end != text.data() + text.size() || text.empty() ||
      (fact.precision && number < 0)) {
    problem(where(fact) + ": " + (fact.decimals ? "decimals" : "precision") + " \"" +
            std::string(text) + "\" is neither a whole number nor INF");
    return false;
  }
  int decimals = number;
  if (fact.precision) {
    if (number == 0) {
      problem(where(fact) + " has precision 0, which says nothing of its accuracy");
      return false;
    }
    // Precision counts significant digits: decimals = precision - 1 - floor(log10(|value|)).
    if (amount.units == 0) {
      // Zero has no significant digit to count from, so it is taken as exact and its tolerance
      // stays zero.
      figure.decimals = "INF";
      return true;
    }
    // The digit count less SCALE stands for floor(log10) + 1. For 1234.5 with precision 3, the 14
    // digits of its units give 3 + 10 - 14 = -1, accurate to tens.
    decimals = number + DecimalAmount::SCALE - digit_count(amount.units);
    figure.decimals = std::to_string(decimals) + ", from precision " + std::string(text);
  } else {
    figure.decimals = std::string(text);
  }
  // Only the tolerance is computed from the bounded number; `figure.decimals` keeps what was
  // reported or inferred.
  figure.tolerance = half_unit(std::max(decimals, COARSEST_DECIMALS));
  return true;
}

// The checks run from context to value to accuracy to unit, and the first to fail ends the matter,
// so one fact adds at most one problem.
void Checker::take(const XbrlFact& fact) {
  if (result_.taxonomy.empty()) result_.taxonomy = fact.namespace_uri;
  const auto context = std::find_if(instance_.contexts.begin(), instance_.contexts.end(),
                                    [&](const XbrlContext& c) { return c.id == fact.context_ref; });
  // Tested before the search result is used, since a context without an id is stored with an empty
  // one and would match.
  if (fact.context_ref.empty()) {
    problem(where(fact) + " has no contextRef");
    return;
  }
  if (context == instance_.contexts.end()) {
    problem(where(fact) + ": its contextRef \"" + fact.context_ref + "\" names no context");
    return;
  }
  // A figure for a segment or scenario can share its instant with the entity's total and would
  // pass for a conflicting duplicate of it, so it is only counted, before its value is looked at.
  if (context->dimensional) {
    ++result_.dimensional_figures;
    return;
  }
  if (context->period != XbrlContext::Period::instant || context->instant.empty()) {
    problem(where(fact) + ": its context \"" + context->id +
            "\" is not an instant, and a balance sheet is drawn up at one");
    return;
  }
  if (fact.nil) {
    // Comes before the amount, accuracy and unit checks, which a nil fact has nothing to offer.
    // The first nil position for an instant and item is kept.
    nil_.emplace(std::make_pair(context->instant, fact.item), fact.at);
    return;
  }
  if (fact.holds_elements) {
    problem(where(fact) + " holds elements, not an amount");
    return;
  }
  DecimalAmount amount;
  if (!parse_decimal_amount(fact.value, amount)) {
    problem(where(fact) + ": \"" + fact.value.substr(0, 40) +
            (fact.value.size() > 40 ? "..." : "") +
            "\" is not an amount (digits with an optional sign and decimal point)");
    return;
  }
  ReportedFigure figure;
  figure.amount = amount;
  figure.at = fact.at;
  if (!accuracy(fact, amount, figure)) return;
  const auto unit = std::find_if(instance_.units.begin(), instance_.units.end(),
                                 [&](const XbrlUnit& u) { return u.id == fact.unit_ref; });
  if (unit == instance_.units.end()) {
    problem(where(fact) + ": its unitRef \"" + fact.unit_ref + "\" names no unit");
    return;
  }
  if (unit->divide || unit->measures.size() != 1) {
    problem(where(fact) + ": its unit \"" + unit->id + "\" is not a currency");
    return;
  }
  const auto& [measure_namespace, measure] = unit->measures.front();
  // The namespace becomes part of the name unless it is that of ISO 4217, so an "INR" defined
  // elsewhere neither matches rupees nor is printed as them.
  figure.currency =
      measure_namespace == ISO4217_NAMESPACE ? measure : measure + " of " + measure_namespace;

  // Reached only by a fact that passed every check above, so rejected facts never create a period.
  BalanceSheetPeriod& period = periods_[context->instant];
  period.instant = context->instant;
  std::optional<ReportedFigure>& slot =
      fact.item == BalanceSheetItem::assets ? period.assets : period.equity_and_liabilities;
  if (!slot) {
    slot = figure;
    return;
  }
  // A duplicate must agree within the rounding of both; the more accurate one stands.
  const DecimalAmount gap{absolute(slot->amount.units - figure.amount.units)};
  // For example, 1,000,000 at decimals -5 and 1,040,000 at decimals -3 differ by 40,000, within
  // 50,000 + 500, so they agree and the second replaces the first. On a conflict, or at equal
  // accuracy, the first stays.
  if (slot->currency != figure.currency ||
      gap.units > slot->tolerance.units + figure.tolerance.units) {
    problem(item_label(fact.item) + " is reported twice for " + period.instant +
            " with different values: " + money(slot->amount, slot->currency) + " (line " +
            std::to_string(slot->at.line) + ") and " + money(figure.amount, figure.currency) +
            " (line " + std::to_string(figure.at.line) + ")");
  } else if (figure.tolerance.units < slot->tolerance.units) {
    slot = figure;
  }
}

// Sets `difference`, `allowed` and `balanced` only when both totals are there in one currency;
// otherwise the first two stay empty and the period counts as not balanced.
void Checker::finish_period(BalanceSheetPeriod& period) {
  const auto missing = [&](BalanceSheetItem item, std::string_view message) {
    std::string text = std::string(message) + " for " + period.instant;
    // Looked up only for a total that is missing, so a nil fact beside a usable figure goes
    // unmentioned.
    if (const auto nil = nil_.find({period.instant, item}); nil != nil_.end()) {
      text += " (reported as nil at line " + std::to_string(nil->second.line) + ")";
    }
    problem(std::move(text));
  };
  if (!period.assets) missing(BalanceSheetItem::assets, MISSING_ASSETS);
  if (!period.equity_and_liabilities) {
    missing(BalanceSheetItem::equity_and_liabilities, MISSING_LIABILITIES);
  }
  if (!period.assets || !period.equity_and_liabilities) return;
  const ReportedFigure& assets = *period.assets;
  const ReportedFigure& other = *period.equity_and_liabilities;
  if (assets.currency != other.currency) {
    problem("the balance sheet at " + period.instant + " mixes currencies: total assets in " +
            assets.currency + ", total equity and liabilities in " + other.currency);
    return;
  }
  period.difference = DecimalAmount{assets.amount.units - other.amount.units};
  period.allowed = DecimalAmount{assets.tolerance.units + other.tolerance.units};
  // The limit itself still balances: 1,200,000 against 1,300,000, both at decimals -5, differ by
  // 100,000 and are allowed 50,000 + 50,000. Two exact totals must be equal.
  period.balanced = absolute(period.difference->units) <= period.allowed->units;
  if (!period.balanced) {
    problem("the balance sheet at " + period.instant + " does not balance: total assets " +
            money(assets.amount, assets.currency) + ", total equity and liabilities " +
            money(other.amount, other.currency) + ", a difference of " +
            money(*period.difference, assets.currency) + " where rounding allows " +
            money(*period.allowed, assets.currency));
  }
}

BalanceSheetCheck Checker::run() {
  for (const XbrlFact& fact : instance_.facts) take(fact);
  // An instant with only a nil figure is a period whose figures are missing.
  for (const auto& [key, at] : nil_) periods_[key.first].instant = key.first;
  // Also the case when facts were found but all were dimensional or rejected; with no instant to
  // name, the messages carry no date.
  if (periods_.empty()) {
    problem(std::string(MISSING_ASSETS));
    problem(std::string(MISSING_LIABILITIES));
  }
  for (auto& [instant, period] : periods_) {
    // Must come before the copy into the result, which would otherwise lack the difference and the
    // verdict.
    finish_period(period);
    result_.periods.push_back(period);
  }
  // all_of is true of an empty range, so a filing without periods has to be ruled out separately.
  result_.balance_reconciled =
      !result_.periods.empty() &&
      std::all_of(result_.periods.begin(), result_.periods.end(),
                  [](const BalanceSheetPeriod& period) { return period.balanced; });
  // Stricter than balancing: a conflicting duplicate or a rejected fact makes the filing invalid
  // even when every period balances.
  result_.is_valid = result_.balance_reconciled && result_.problems.empty();
  return std::move(result_);
}

}  // namespace

BalanceSheetCheck check_balance_sheet(const XbrlInstance& instance) {
  return Checker(instance).run();
}

}  // namespace vantorell_batch

// xbrl_instance.hpp - an XBRL instance document read with libxml2, as far as a balance-sheet check
// needs it: its contexts, its units and the headline balance-sheet facts, each with its position.
// No DTD is read, no entity expanded, nothing fetched from the network.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantorell_batch {

inline constexpr std::string_view XBRL_INSTANCE_NAMESPACE = "http://www.xbrl.org/2003/instance";
inline constexpr std::string_view ISO4217_NAMESPACE = "http://www.xbrl.org/2003/iso4217";

struct XbrlPosition {
  std::uint64_t line = 0;  // from 1
  std::uint64_t column = 0;
};

// The two items, by their element names in the MCA taxonomies (Indian GAAP and Ind AS alike):
// Assets (total assets) and EquityAndLiabilities (total equity and liabilities).
enum class BalanceSheetItem { assets, equity_and_liabilities };

struct XbrlContext {
  enum class Period { missing, instant, duration, forever };

  std::string id;
  bool dimensional = false;  // has a segment or a scenario: not the entity's own figures
  Period period = Period::missing;
  std::string instant;  // for an instant period, as written (whitespace trimmed)
  XbrlPosition at;
};

struct XbrlUnit {
  std::string id;
  // Each measure as namespace and local name; a unit with a divide has none here.
  std::vector<std::pair<std::string, std::string>> measures;
  bool divide = false;
  XbrlPosition at;
};

struct XbrlFact {
  BalanceSheetItem item = BalanceSheetItem::assets;
  std::string element;  // as written, prefix included
  std::string namespace_uri;
  std::string context_ref;
  std::string unit_ref;
  std::optional<std::string> decimals;
  std::optional<std::string> precision;
  bool nil = false;
  std::string value;            // the text, whitespace trimmed
  bool holds_elements = false;  // not a simple value
  XbrlPosition at;
};

struct XbrlInstance {
  std::vector<XbrlContext> contexts;
  std::vector<XbrlUnit> units;
  std::vector<XbrlFact> facts;  // in document order
};

struct XbrlReadError {
  XbrlPosition at;
  std::string message;  // plain words, without the position
};

// Reads an instance fed piece by piece, in constant memory apart from what it keeps. A document
// type declaration is refused where it starts, before any of its entities is read: an XBRL
// instance has none, and a hostile one could read other files or expand without end.
class XbrlReader {
 public:
  XbrlReader();
  XbrlReader(const XbrlReader&) = delete;
  XbrlReader& operator=(const XbrlReader&) = delete;
  ~XbrlReader();

  // False once the document is known to be wrong; error() then says where and why.
  bool feed(std::string_view bytes);
  // The end of the document; false when it is incomplete or wrong.
  bool finish();

  const XbrlInstance& instance() const;
  const XbrlReadError& error() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// Reads a whole document.
bool read_xbrl_instance(std::string_view document, XbrlInstance& instance, XbrlReadError& error);

}  // namespace vantorell_batch

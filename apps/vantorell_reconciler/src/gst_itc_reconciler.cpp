// gst_itc_reconciler.cpp - the three-way check of register, statement and filing status.
#include "gst_itc_reconciler.hpp"

#include <cmath>
#include <cstddef>
#include <limits>
#include <string_view>
#include <utility>

#include <absl/container/flat_hash_set.h>
#include <absl/hash/hash.h>

namespace vantorell_reconciler {

namespace {

double tax_of(double igst, double cgst, double sgst) { return igst + cgst + sgst; }

// The pair an invoice is looked up by: invoice number and GSTIN, compared as bytes.
struct InvoiceKey {
  std::string_view invoice_number;
  std::string_view supplier_gstin;
};

std::size_t hash_key(InvoiceKey key) {
  return absl::Hash<std::pair<std::string_view, std::string_view>>{}(
      {key.invoice_number, key.supplier_gstin});
}

// The statement index holds positions only, so a slot is a few bytes; hashing and comparing
// look through the position at the entry's own texts, and an invoice's key finds its entry
// without copying a text.
template <typename Position>
class EntryIndex {
 public:
  explicit EntryIndex(std::span<const Gstr2bEntry> gstr2b)
      : positions_(0, Hash{gstr2b}, Equal{gstr2b}) {
    positions_.reserve(gstr2b.size());
    for (std::size_t i = 0; i < gstr2b.size(); ++i) {
      // An insert never replaces: the first entry with a key stays the one that counts.
      positions_.insert(static_cast<Position>(i));
    }
  }

  // The position of the first entry with the key, or none.
  const Position* find(InvoiceKey key) const {
    const auto found = positions_.find(key);
    return found == positions_.end() ? nullptr : &*found;
  }

 private:
  static InvoiceKey key_at(std::span<const Gstr2bEntry> gstr2b, Position position) {
    const Gstr2bEntry& entry = gstr2b[position];
    return {entry.invoice_number, entry.supplier_gstin};
  }

  struct Hash {
    using is_transparent = void;
    std::span<const Gstr2bEntry> gstr2b;
    std::size_t operator()(Position position) const { return hash_key(key_at(gstr2b, position)); }
    std::size_t operator()(InvoiceKey key) const { return hash_key(key); }
  };

  struct Equal {
    using is_transparent = void;
    std::span<const Gstr2bEntry> gstr2b;
    static bool same(InvoiceKey a, InvoiceKey b) {
      return a.invoice_number == b.invoice_number && a.supplier_gstin == b.supplier_gstin;
    }
    bool operator()(Position a, Position b) const {
      return same(key_at(gstr2b, a), key_at(gstr2b, b));
    }
    bool operator()(Position a, InvoiceKey b) const { return same(key_at(gstr2b, a), b); }
    bool operator()(InvoiceKey a, Position b) const { return same(a, key_at(gstr2b, b)); }
  };

  absl::flat_hash_set<Position, Hash, Equal> positions_;
};

template <typename Position>
ItcReconciliation reconcile_with(std::span<const PurchaseInvoice> purchase_register,
                                 std::span<const Gstr2bEntry> gstr2b) {
  ItcReconciliation result;
  const EntryIndex<Position> index(gstr2b);
  // The flagged GSTINs as views of the register's own texts; the list holds the copies.
  absl::flat_hash_set<std::string_view> flagged;
  const auto flag_supplier = [&](const std::string& gstin) {
    if (flagged.insert(gstin).second) {
      result.defaulting_suppliers.push_back(gstin);
    }
  };

  // Both totals grow in register order, so every sum is rounded as in a plain scan.
  for (const PurchaseInvoice& invoice : purchase_register) {
    const double tax = tax_of(invoice.igst, invoice.cgst, invoice.sgst);
    const Position* position = index.find({invoice.invoice_number, invoice.supplier_gstin});
    if (position == nullptr) {
      ++result.missing_in_2b;
      result.blocked_itc += tax;
      flag_supplier(invoice.supplier_gstin);
      continue;
    }
    const Gstr2bEntry& entry = gstr2b[*position];
    const double difference = tax_of(entry.igst, entry.cgst, entry.sgst) - tax;
    // A difference that is not a number fails the comparison and blocks the credit.
    if (std::fabs(difference) < 1.0 && entry.supplier_filed) {
      ++result.fully_matched;
      result.eligible_itc += tax;
    } else {
      ++result.mismatched;
      result.blocked_itc += tax;
      flag_supplier(invoice.supplier_gstin);
    }
  }
  result.invoices_processed = purchase_register.size();
  return result;
}

}  // namespace

ItcReconciliation reconcile_itc(std::span<const PurchaseInvoice> purchase_register,
                                std::span<const Gstr2bEntry> gstr2b) {
  if (gstr2b.size() <= std::numeric_limits<std::uint32_t>::max()) {
    return reconcile_with<std::uint32_t>(purchase_register, gstr2b);
  }
  return reconcile_with<std::size_t>(purchase_register, gstr2b);
}

}  // namespace vantorell_reconciler

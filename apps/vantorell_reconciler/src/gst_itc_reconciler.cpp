// gst_itc_reconciler.cpp - the three-way check of register, statement and filing status.
#include <vantorell_reconciler/gst_itc_reconciler.hpp>

#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <absl/container/flat_hash_set.h>
#include <absl/hash/hash.h>

#include "position_index.hpp"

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

bool same_key(InvoiceKey a, InvoiceKey b) {
  return a.invoice_number == b.invoice_number && a.supplier_gstin == b.supplier_gstin;
}

InvoiceKey key_of(const Gstr2bEntry& entry) { return {entry.invoice_number, entry.supplier_gstin}; }
InvoiceKey key_of(const PurchaseInvoice& invoice) {
  return {invoice.invoice_number, invoice.supplier_gstin};
}

void prefetch_entry(const Gstr2bEntry& entry) {
  __builtin_prefetch(&entry);
  __builtin_prefetch(reinterpret_cast<const char*>(&entry) + sizeof(Gstr2bEntry) - 1);
}

// The position of the first statement entry of every key. Hashes are taken a stretch ahead of
// the insertions, so the table's cache misses overlap.
template <typename Position>
PositionIndex<Position> index_statement(std::span<const Gstr2bEntry> gstr2b) {
  PositionIndex<Position> index(gstr2b.size());
  constexpr std::size_t RING = 2 * PROBE_DISTANCE;
  std::uint64_t hashes[RING];
  const std::size_t count = gstr2b.size();
  for (std::size_t i = 0; i < count && i < PROBE_DISTANCE; ++i) {
    hashes[i % RING] = hash_key(key_of(gstr2b[i]));
    index.prefetch(hashes[i % RING]);
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (i + PROBE_DISTANCE < count) {
      const std::size_t ahead = i + PROBE_DISTANCE;
      hashes[ahead % RING] = hash_key(key_of(gstr2b[ahead]));
      index.prefetch(hashes[ahead % RING]);
    }
    const InvoiceKey key = key_of(gstr2b[i]);
    // Entries go in in statement order and a key already present is kept: the first one counts.
    index.insert_first(hashes[i % RING], static_cast<Position>(i),
                       [&](Position earlier) { return same_key(key_of(gstr2b[earlier]), key); });
  }
  return index;
}

// Settles every invoice, telling `on_outcome(i, outcome)` how invoice i fared.
template <typename Position, typename OnOutcome>
ItcReconciliation reconcile_with(std::span<const PurchaseInvoice> purchase_register,
                                 std::span<const Gstr2bEntry> gstr2b, OnOutcome&& on_outcome) {
  ItcReconciliation result;
  const PositionIndex<Position> index = index_statement<Position>(gstr2b);
  // Copies of the flagged GSTINs; a GSTIN of up to 15 bytes is held inside its slot, so the
  // duplicate test reads nothing else.
  absl::flat_hash_set<std::string> flagged;
  const auto block = [&](const PurchaseInvoice& invoice, double tax) {
    result.blocked_itc += tax;
    if (flagged.insert(invoice.supplier_gstin).second) {
      result.defaulting_suppliers.push_back(invoice.supplier_gstin);
    }
  };

  // Invoices are settled in register order, so both totals are rounded as in a plain scan.
  probe_in_order(
      index, purchase_register.size(),
      [&](std::size_t i) { return hash_key(key_of(purchase_register[i])); },
      [&](Position position) { prefetch_entry(gstr2b[position]); },
      [&](std::size_t i, Position position) {
        return same_key(key_of(gstr2b[position]), key_of(purchase_register[i]));
      },
      [&](std::size_t i, Position position) {
        const PurchaseInvoice& invoice = purchase_register[i];
        const Gstr2bEntry& entry = gstr2b[position];
        const double tax = tax_of(invoice.igst, invoice.cgst, invoice.sgst);
        const double difference = tax_of(entry.igst, entry.cgst, entry.sgst) - tax;
        // A difference that is not a number fails the comparison and blocks the credit.
        if (std::fabs(difference) < 1.0 && entry.supplier_filed) {
          ++result.fully_matched;
          result.eligible_itc += tax;
          on_outcome(i, InvoiceOutcome{ItcVerdict::matched, position});
        } else {
          ++result.mismatched;
          block(invoice, tax);
          on_outcome(i, InvoiceOutcome{ItcVerdict::mismatched, position});
        }
      },
      [&](std::size_t i) {
        const PurchaseInvoice& invoice = purchase_register[i];
        ++result.missing_in_2b;
        block(invoice, tax_of(invoice.igst, invoice.cgst, invoice.sgst));
        on_outcome(i, InvoiceOutcome{ItcVerdict::missing, std::nullopt});
      });
  result.invoices_processed = purchase_register.size();
  return result;
}

// Positions of 32 bits while the statement allows, which halves the index.
template <typename OnOutcome>
ItcReconciliation reconcile(std::span<const PurchaseInvoice> purchase_register,
                            std::span<const Gstr2bEntry> gstr2b, OnOutcome&& on_outcome) {
  if (gstr2b.size() < std::numeric_limits<std::uint32_t>::max()) {
    return reconcile_with<std::uint32_t>(purchase_register, gstr2b, on_outcome);
  }
  return reconcile_with<std::size_t>(purchase_register, gstr2b, on_outcome);
}

}  // namespace

ItcReconciliation reconcile_itc(std::span<const PurchaseInvoice> purchase_register,
                                std::span<const Gstr2bEntry> gstr2b) {
  return reconcile(purchase_register, gstr2b, [](std::size_t, const InvoiceOutcome&) {});
}

ItcDetail reconcile_itc_detailed(std::span<const PurchaseInvoice> purchase_register,
                                 std::span<const Gstr2bEntry> gstr2b) {
  ItcDetail detail;
  detail.invoices.resize(purchase_register.size());
  detail.summary = reconcile(
      purchase_register, gstr2b,
      [&detail](std::size_t i, const InvoiceOutcome& outcome) { detail.invoices[i] = outcome; });
  return detail;
}

}  // namespace vantorell_reconciler

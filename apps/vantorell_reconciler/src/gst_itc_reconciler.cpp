// gst_itc_reconciler.cpp - the three-way check of register, statement and filing status.
#include <vantorell_reconciler/gst_itc_reconciler.hpp>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "huge_page_allocator.hpp"
#include "join_key.hpp"
#include "position_index.hpp"

namespace vantorell_reconciler {

namespace {

double tax_of(double igst, double cgst, double sgst) { return igst + cgst + sgst; }

// A total as reported: one that is not a number is the positive quiet NaN. Which operand's sign
// and payload an addition of two NaNs keeps is the compiler's choice of operand order, so
// without this two forms of the same sums could differ in a NaN's bits.
double reported_total(double total) {
  return std::isnan(total) ? std::numeric_limits<double>::quiet_NaN() : total;
}

// The verdict on an invoice of tax total `tax` whose key the statement holds, against the first
// entry's tax total and filing: matched when they differ by less than one rupee and the supplier
// filed. A difference that is not a number fails the comparison and blocks the credit.
ItcVerdict verdict_of(double statement_tax, bool filed, double tax) {
  return std::fabs(statement_tax - tax) < 1.0 && filed ? ItcVerdict::matched
                                                       : ItcVerdict::mismatched;
}

// The pair an invoice is looked up by: invoice number and GSTIN, compared as bytes.
struct InvoiceKey {
  std::string_view invoice_number;
  std::string_view supplier_gstin;
};

std::uint64_t hash_key(const KeyHasher& hasher, InvoiceKey key) {
  return hasher(key.invoice_number, key.supplier_gstin);
}

// The flagged suppliers: each GSTIN once, in first-appearance order, and a set of them for the
// duplicate test. A slot holds a GSTIN's hash and, when it has at most 16 bytes, the GSTIN itself
// (a longer one is compared with its copy in the list), so a test reads one slot, and its place
// is known from the hash alone: a caller fetches it a stretch of invoices ahead.
class FlaggedSuppliers {
 public:
  // Room for the suppliers of `invoices` register lines at most, and never more than 1,024 slots
  // at first: a short register does not zero a large table.
  FlaggedSuppliers(std::vector<std::string>& list, std::size_t invoices)
      : list_(list), slots_(std::bit_ceil(std::clamp<std::size_t>(invoices * 2, 16, 1024))) {}

  void prefetch(std::uint64_t hash) const { __builtin_prefetch(&slots_[hash & mask()]); }

  // Adds `gstin` (of hash `hash`) to the list unless it is there.
  void flag(std::uint64_t hash, const std::string& gstin) {
    for (std::size_t i = hash & mask();; i = (i + 1) & mask()) {
      Slot& slot = slots_[i];
      if (slot.stored == 0) {
        if ((list_.size() + 1) * 2 > slots_.size()) {
          grow();
          place(hash, gstin);
        } else {
          fill(slot, hash, gstin);
        }
        return;
      }
      if (slot.hash == hash && holds(slot, gstin)) return;
    }
  }

 private:
  static constexpr std::size_t INLINE = 16;
  struct alignas(32) Slot {
    std::uint64_t hash = 0;
    std::uint32_t size = 0;
    std::uint32_t stored = 0;  // place in the list + 1; 0 marks an empty slot
    char bytes[INLINE] = {};
  };

  std::size_t mask() const { return slots_.size() - 1; }

  bool holds(const Slot& slot, std::string_view gstin) const {
    if (slot.size != gstin.size()) return false;
    if (gstin.size() <= INLINE) return same_key({slot.bytes, gstin.size()}, gstin);
    return same_key(list_[slot.stored - 1], gstin);
  }

  void fill(Slot& slot, std::uint64_t hash, const std::string& gstin) {
    list_.push_back(gstin);
    slot.hash = hash;
    slot.size = static_cast<std::uint32_t>(gstin.size());
    slot.stored = static_cast<std::uint32_t>(list_.size());
    if (gstin.size() <= INLINE) std::copy_n(gstin.data(), gstin.size(), slot.bytes);
  }

  // A GSTIN known to be new goes in.
  void place(std::uint64_t hash, const std::string& gstin) {
    std::size_t i = hash & mask();
    while (slots_[i].stored != 0) i = (i + 1) & mask();
    fill(slots_[i], hash, gstin);
  }

  void grow() {
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    for (const Slot& slot : old) {
      if (slot.stored == 0) continue;
      std::size_t i = slot.hash & mask();
      while (slots_[i].stored != 0) i = (i + 1) & mask();
      slots_[i] = slot;
    }
  }

  std::vector<std::string>& list_;
  std::vector<Slot> slots_;
};

InvoiceKey key_of(const Gstr2bEntry& entry) { return {entry.invoice_number, entry.supplier_gstin}; }
InvoiceKey key_of(const PurchaseInvoice& invoice) {
  return {invoice.invoice_number, invoice.supplier_gstin};
}

// The first statement entry of every key, copied into one block: its position, tax total and
// filing flag, the lengths of its invoice number and GSTIN, then their bytes, 8-byte aligned.
// The index points into the block, so a lookup compares the key and settles the verdict reading
// one place in memory, not the entry and the two strings it points to. A record that fits in a
// cache line never straddles two: it starts on the next line when it would, so a lookup misses
// the cache once for it, not twice.
class StatementKeys {
 public:
  // The words the block may need for the first entries of `gstr2b`'s keys, at most.
  static std::size_t capacity_for(std::span<const Gstr2bEntry> gstr2b) {
    std::size_t words = 0;
    for (const Gstr2bEntry& entry : gstr2b) {
      const std::size_t record = record_words(entry);
      // Moving to the next line skips at most seven words.
      words += record <= LINE_WORDS ? record + LINE_WORDS - 1 : record;
    }
    return words;
  }

  // Room for `capacity` words, such as capacity_for(gstr2b), so the block never moves while it
  // fills; it starts on a cache line. Words are written only by records: padding and the bytes
  // after a key in its last word are never read. Records are appended at an end the writer
  // keeps, so several writers, each in a stretch of its own, may fill the block side by side.
  explicit StatementKeys(std::size_t capacity)
      : allocated_(capacity + LINE_WORDS - 1),
        block_(HugePageAllocator<std::uint64_t>().allocate(allocated_)),
        words_(block_ + (LINE_WORDS - reinterpret_cast<std::uintptr_t>(block_) /
                                          sizeof(std::uint64_t) % LINE_WORDS) %
                            LINE_WORDS) {}
  ~StatementKeys() { HugePageAllocator<std::uint64_t>().deallocate(block_, allocated_); }
  StatementKeys(const StatementKeys&) = delete;
  StatementKeys& operator=(const StatementKeys&) = delete;

  // The offset `entry`'s record is appended at when it is the next one after `end`.
  static std::size_t next_offset(std::size_t end, const Gstr2bEntry& entry) {
    const std::size_t into_line = end % LINE_WORDS;
    const std::size_t record = record_words(entry);
    return record <= LINE_WORDS && into_line + record > LINE_WORDS ? end + LINE_WORDS - into_line
                                                                   : end;
  }

  // The end after `entry`'s record appended after `end`, as append() returns it.
  static std::size_t end_after(std::size_t end, const Gstr2bEntry& entry) {
    return next_offset(end, entry) + record_words(entry);
  }

  // The first line boundary at or after `end`, where a stretch of its own may start.
  static std::size_t on_a_line(std::size_t end) {
    return (end + LINE_WORDS - 1) / LINE_WORDS * LINE_WORDS;
  }

  // Appends `entry`'s record at `at`, its next_offset, and returns the end after it.
  std::size_t append(std::size_t at, std::size_t position, const Gstr2bEntry& entry) {
    const std::size_t number_bytes = entry.invoice_number.size();
    const std::size_t gstin_bytes = entry.supplier_gstin.size();
    words_[at + POSITION] = position;
    const double tax = tax_of(entry.igst, entry.cgst, entry.sgst);
    std::memcpy(&words_[at + TAX], &tax, sizeof tax);
    words_[at + LENGTHS] = std::uint64_t{number_bytes} | (std::uint64_t{gstin_bytes} << 32U) |
                           (entry.supplier_filed ? FILED : 0U);
    char* bytes = reinterpret_cast<char*>(&words_[at + HEADER_WORDS]);
    std::copy_n(entry.invoice_number.data(), number_bytes, bytes);
    std::copy_n(entry.supplier_gstin.data(), gstin_bytes, bytes + number_bytes);
    return at + record_words(entry);
  }

  bool holds(std::size_t offset, InvoiceKey key) const {
    const std::uint64_t lengths = words_[offset + LENGTHS];
    if ((lengths & ~FILED) != (std::uint64_t{key.invoice_number.size()} |
                               (std::uint64_t{key.supplier_gstin.size()} << 32U))) {
      return false;
    }
    const char* bytes = reinterpret_cast<const char*>(&words_[offset + HEADER_WORDS]);
    const std::size_t number_bytes = key.invoice_number.size();
    return same_key({bytes, number_bytes}, key.invoice_number) &&
           same_key({bytes + number_bytes, key.supplier_gstin.size()}, key.supplier_gstin);
  }

  // The key of the record at `offset`.
  InvoiceKey key_at(std::size_t offset) const {
    const std::uint64_t lengths = words_[offset + LENGTHS];
    const char* bytes = reinterpret_cast<const char*>(&words_[offset + HEADER_WORDS]);
    const auto number_bytes = static_cast<std::size_t>(lengths & 0xffffffffU);
    const auto gstin_bytes = static_cast<std::size_t>((lengths & ~FILED) >> 32U);
    return {{bytes, number_bytes}, {bytes + number_bytes, gstin_bytes}};
  }

  std::size_t position_at(std::size_t offset) const { return words_[offset + POSITION]; }
  double tax_at(std::size_t offset) const {
    double tax = 0.0;
    std::memcpy(&tax, &words_[offset + TAX], sizeof tax);
    return tax;
  }
  bool filed_at(std::size_t offset) const { return (words_[offset + LENGTHS] & FILED) != 0; }

  // Brings a record's header and the start of its key near; only a hint.
  void prefetch(std::size_t offset) const {
    __builtin_prefetch(&words_[offset]);
    __builtin_prefetch(&words_[offset] + 7);
  }

 private:
  static constexpr std::size_t POSITION = 0;
  static constexpr std::size_t TAX = 1;
  static constexpr std::size_t LENGTHS = 2;
  static constexpr std::size_t HEADER_WORDS = 3;
  static constexpr std::uint64_t FILED = std::uint64_t{1} << 63U;

  static constexpr std::size_t LINE_WORDS = 64 / sizeof(std::uint64_t);

  static std::size_t record_words(const Gstr2bEntry& entry) {
    const std::size_t key_bytes = entry.invoice_number.size() + entry.supplier_gstin.size();
    return HEADER_WORDS + (key_bytes + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t);
  }

  std::size_t allocated_;
  std::uint64_t* block_;
  std::uint64_t* words_;  // the first line of the block
};

// The statement's keys and the index over them: a key's offset in the block, found by its hash.
template <typename Offset>
struct IndexedStatement {
  PositionIndex<Offset> index;
  StatementKeys keys;
  KeyHasher hasher;
};

// Indexes the first statement entry of every key. Hashes are taken a stretch ahead of the
// insertions, so the table's cache misses overlap.
template <typename Offset>
void index_statement(std::span<const Gstr2bEntry> gstr2b, IndexedStatement<Offset>& statement) {
  constexpr std::size_t RING = 2 * PROBE_DISTANCE;
  std::uint64_t hashes[RING];
  const std::size_t count = gstr2b.size();
  for (std::size_t i = 0; i < count && i < PROBE_DISTANCE; ++i) {
    hashes[i % RING] = hash_key(statement.hasher, key_of(gstr2b[i]));
    statement.index.prefetch(hashes[i % RING]);
  }
  std::size_t end = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (i + PROBE_DISTANCE < count) {
      const std::size_t ahead = i + PROBE_DISTANCE;
      hashes[ahead % RING] = hash_key(statement.hasher, key_of(gstr2b[ahead]));
      statement.index.prefetch(hashes[ahead % RING]);
    }
    const InvoiceKey key = key_of(gstr2b[i]);
    const std::size_t at = StatementKeys::next_offset(end, gstr2b[i]);
    const auto offset = static_cast<Offset>(at);
    // Entries go in in statement order and a key already present is kept: the first one counts.
    if (statement.index.insert_first(hashes[i % RING], offset, [&](Offset earlier) {
          return statement.keys.holds(earlier, key);
        })) {
      end = statement.keys.append(at, i, gstr2b[i]);
    }
  }
}

// Settles every invoice, telling `on_outcome(i, outcome)` how invoice i fared. `words` is the
// key block's capacity_for(gstr2b); each of its offsets fits in an Offset.
template <typename Offset, typename OnOutcome>
ItcReconciliation reconcile_with(std::span<const PurchaseInvoice> purchase_register,
                                 std::span<const Gstr2bEntry> gstr2b, std::size_t words,
                                 OnOutcome&& on_outcome) {
  ItcReconciliation result;
  IndexedStatement<Offset> statement{PositionIndex<Offset>(gstr2b.size()), StatementKeys(words),
                                     KeyHasher()};
  index_statement(gstr2b, statement);
  const StatementKeys& keys = statement.keys;
  const KeyHasher& hasher = statement.hasher;
  // A blocked invoice's supplier waits in a short queue while its slot in the flagged set is
  // fetched, and is flagged, in register order, once the queue is full.
  FlaggedSuppliers flagged(result.defaulting_suppliers, purchase_register.size());
  constexpr std::size_t QUEUE = PROBE_DISTANCE;
  std::pair<std::uint64_t, const std::string*> queue[QUEUE];
  std::size_t queued = 0;
  std::size_t settled = 0;
  const auto flag_queued = [&](std::size_t n) {
    const auto& [hash, gstin] = queue[n % QUEUE];
    flagged.flag(hash, *gstin);
  };
  const auto block = [&](const PurchaseInvoice& invoice, double tax) {
    result.blocked_itc += tax;
    if (queued - settled == QUEUE) {
      flag_queued(settled++);
    }
    const std::uint64_t hash = hasher(invoice.supplier_gstin);
    flagged.prefetch(hash);
    queue[queued % QUEUE] = {hash, &invoice.supplier_gstin};
    ++queued;
  };

  // Invoices are settled in register order, so both totals are rounded as in a plain scan.
  probe_in_order(
      statement.index, purchase_register.size(),
      [&](std::size_t i) { return hash_key(hasher, key_of(purchase_register[i])); },
      [&](Offset offset) { keys.prefetch(offset); },
      [&](std::size_t i, Offset offset) {
        return keys.holds(offset, key_of(purchase_register[i]));
      },
      [&](std::size_t i, Offset offset) {
        const PurchaseInvoice& invoice = purchase_register[i];
        const std::size_t position = keys.position_at(offset);
        const double tax = tax_of(invoice.igst, invoice.cgst, invoice.sgst);
        if (verdict_of(keys.tax_at(offset), keys.filed_at(offset), tax) == ItcVerdict::matched) {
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
  for (; settled < queued; ++settled) {
    flag_queued(settled);
  }
  result.eligible_itc = reported_total(result.eligible_itc);
  result.blocked_itc = reported_total(result.blocked_itc);
  result.invoices_processed = purchase_register.size();
  return result;
}

// Offsets of 32 bits while the key block allows, which halves the index.
template <typename OnOutcome>
ItcReconciliation reconcile(std::span<const PurchaseInvoice> purchase_register,
                            std::span<const Gstr2bEntry> gstr2b, OnOutcome&& on_outcome) {
  // One pass over the statement sizes the block and so the offsets.
  const std::size_t words = StatementKeys::capacity_for(gstr2b);
  if (words < (std::size_t{1} << 32U)) {
    return reconcile_with<std::uint32_t>(purchase_register, gstr2b, words, on_outcome);
  }
  return reconcile_with<std::size_t>(purchase_register, gstr2b, words, on_outcome);
}

// The side-by-side form cuts the statement's index into 2^PART_BITS parts by the keys' hashes,
// so every entry of a key falls in one part, and cuts each list into at most PIECES pieces of at
// least MIN_PIECE items, for tasks of a useful size.
constexpr unsigned PART_BITS = 6;
constexpr std::size_t PARTS = std::size_t{1} << PART_BITS;
constexpr std::size_t PIECES = 64;
constexpr std::size_t MIN_PIECE = 256;

// The pieces `count` items are cut into.
struct Pieces {
  explicit Pieces(std::size_t count)
      : items(count), size(std::max(MIN_PIECE, (count + PIECES - 1) / PIECES)) {}
  std::size_t count() const { return (items + size - 1) / size; }
  std::size_t begin(std::size_t piece) const { return piece * size; }
  std::size_t end(std::size_t piece) const { return std::min(items, (piece + 1) * size); }

  std::size_t items;
  std::size_t size;
};

std::size_t part_of(std::uint64_t hash) {
  return PositionIndex<std::size_t>::part_of(hash, PART_BITS);
}

// Where the statement's entries go by part: each entry's hash, and for each piece of the
// statement and each part, the place of its first entry in the entries sorted by part and the
// word of the key block its records start at. Parts lie one after another; within a part the
// pieces, and so the entries, keep statement order.
struct PartPlan {
  explicit PartPlan(std::size_t entries) : pieces(entries), hashes(new std::uint64_t[entries]) {}

  Pieces pieces;
  std::unique_ptr<std::uint64_t[]> hashes;
  std::vector<std::size_t> first_entry;  // [piece * PARTS + part]
  std::vector<std::size_t> first_word;   // [piece * PARTS + part]
  std::vector<std::size_t> part_begin;   // PARTS + 1 places in the sorted entries
  std::size_t words = 0;                 // of the whole key block
  std::size_t most_in_a_part = 0;
};

// Hashes the entries in pieces side by side, counting the entries each piece gives each part and
// the words their records take in a stretch of their own that starts on a line, then lays the
// parts out.
PartPlan plan_parts(std::span<const Gstr2bEntry> gstr2b, const KeyHasher& hasher,
                    const RunTasks& run_tasks) {
  PartPlan plan(gstr2b.size());
  const std::size_t pieces = plan.pieces.count();
  std::vector<std::size_t> entries(pieces * PARTS, 0);
  std::vector<std::size_t> words(pieces * PARTS, 0);
  run_tasks(pieces, [&](std::size_t piece) {
    std::size_t* piece_entries = &entries[piece * PARTS];
    std::size_t* piece_words = &words[piece * PARTS];
    for (std::size_t e = plan.pieces.begin(piece); e < plan.pieces.end(piece); ++e) {
      const std::uint64_t hash = hash_key(hasher, key_of(gstr2b[e]));
      plan.hashes[e] = hash;
      const std::size_t part = part_of(hash);
      ++piece_entries[part];
      piece_words[part] = StatementKeys::end_after(piece_words[part], gstr2b[e]);
    }
  });
  plan.first_entry.resize(pieces * PARTS);
  plan.first_word.resize(pieces * PARTS);
  plan.part_begin.assign(PARTS + 1, 0);
  std::size_t entry = 0;
  for (std::size_t part = 0; part < PARTS; ++part) {
    for (std::size_t piece = 0; piece < pieces; ++piece) {
      plan.first_entry[piece * PARTS + part] = entry;
      plan.first_word[piece * PARTS + part] = plan.words;
      entry += entries[piece * PARTS + part];
      plan.words += StatementKeys::on_a_line(words[piece * PARTS + part]);
    }
    plan.part_begin[part + 1] = entry;
    plan.most_in_a_part = std::max(plan.most_in_a_part, entry - plan.part_begin[part]);
  }
  return plan;
}

// reconcile_itc_detailed with its work done in tasks side by side. Each piece of the statement
// copies the records of its entries into the key block, each part's in that part's stretch, and
// notes their hashes and offsets in sorted order; each part is then indexed by one task reading
// only its own records, so the first record of a key is the first entry in statement order. The
// register is looked up in pieces, each invoice's outcome written in its place; then one pass in
// register order counts, adds both totals and flags the suppliers, as the one-thread form does.
// Each offset of the key block fits in an Offset.
template <typename Offset>
ItcDetail reconcile_side_by_side(std::span<const PurchaseInvoice> purchase_register,
                                 std::span<const Gstr2bEntry> gstr2b, const KeyHasher& hasher,
                                 const PartPlan& plan, const RunTasks& run_tasks) {
  IndexedStatement<Offset> statement{PositionIndex<Offset>(plan.most_in_a_part, PART_BITS),
                                     StatementKeys(plan.words), hasher};
  StatementKeys& keys = statement.keys;
  const std::unique_ptr<std::uint64_t[]> sorted_hashes(new std::uint64_t[gstr2b.size()]);
  const std::unique_ptr<Offset[]> sorted_offsets(new Offset[gstr2b.size()]);
  run_tasks(plan.pieces.count(), [&](std::size_t piece) {
    std::size_t next[PARTS];
    std::size_t end[PARTS];
    std::copy_n(&plan.first_entry[piece * PARTS], PARTS, next);
    std::copy_n(&plan.first_word[piece * PARTS], PARTS, end);
    for (std::size_t e = plan.pieces.begin(piece); e < plan.pieces.end(piece); ++e) {
      const std::uint64_t hash = plan.hashes[e];
      const std::size_t part = part_of(hash);
      const std::size_t at = StatementKeys::next_offset(end[part], gstr2b[e]);
      end[part] = keys.append(at, e, gstr2b[e]);
      sorted_hashes[next[part]] = hash;
      sorted_offsets[next[part]] = static_cast<Offset>(at);
      ++next[part];
    }
  });

  // The invoices' outcomes are made room for beside the parts' indexing, first, as the longest
  // task.
  ItcDetail detail;
  run_tasks(PARTS + 1, [&](std::size_t task) {
    if (task == 0) {
      detail.invoices.resize(purchase_register.size());
      return;
    }
    const std::size_t part = task - 1;
    const std::size_t begin = plan.part_begin[part];
    const std::size_t end = plan.part_begin[part + 1];
    for (std::size_t k = begin; k < end && k < begin + PROBE_DISTANCE; ++k) {
      statement.index.prefetch(sorted_hashes[k]);
    }
    for (std::size_t k = begin; k < end; ++k) {
      if (k + PROBE_DISTANCE < end) statement.index.prefetch(sorted_hashes[k + PROBE_DISTANCE]);
      const Offset offset = sorted_offsets[k];
      const InvoiceKey key = keys.key_at(offset);
      statement.index.insert_first(sorted_hashes[k], offset,
                                   [&](Offset earlier) { return keys.holds(earlier, key); });
    }
  });

  // What each piece of the register gives the summary: its counts, the taxes of its matched
  // invoices and its blocked ones, with their suppliers, in register order.
  struct Blocked {
    double tax;
    std::uint64_t supplier_hash;
    const std::string* supplier_gstin;
  };
  struct PieceSummary {
    std::uint64_t matched = 0;
    std::uint64_t missing = 0;
    std::uint64_t mismatched = 0;
    std::vector<double> matched_taxes;
    std::vector<Blocked> blocked;
  };
  const std::size_t count = purchase_register.size();
  const Pieces invoice_pieces(count);
  std::vector<PieceSummary> summaries(invoice_pieces.count());
  run_tasks(invoice_pieces.count(), [&](std::size_t piece) {
    const std::size_t first = invoice_pieces.begin(piece);
    PieceSummary& summary = summaries[piece];
    summary.matched_taxes.reserve(invoice_pieces.end(piece) - first);
    const auto block = [&](std::size_t i, double tax) {
      const std::string& gstin = purchase_register[i].supplier_gstin;
      summary.blocked.push_back({tax, hasher(gstin), &gstin});
    };
    probe_in_order(
        statement.index, invoice_pieces.end(piece) - first,
        [&](std::size_t k) { return hash_key(hasher, key_of(purchase_register[first + k])); },
        [&](Offset offset) { keys.prefetch(offset); },
        [&](std::size_t k, Offset offset) {
          return keys.holds(offset, key_of(purchase_register[first + k]));
        },
        [&](std::size_t k, Offset offset) {
          const std::size_t i = first + k;
          const PurchaseInvoice& invoice = purchase_register[i];
          const double tax = tax_of(invoice.igst, invoice.cgst, invoice.sgst);
          const ItcVerdict verdict = verdict_of(keys.tax_at(offset), keys.filed_at(offset), tax);
          detail.invoices[i] = {verdict, keys.position_at(offset)};
          if (verdict == ItcVerdict::matched) {
            ++summary.matched;
            summary.matched_taxes.push_back(tax);
          } else {
            ++summary.mismatched;
            block(i, tax);
          }
        },
        [&](std::size_t k) {
          const std::size_t i = first + k;
          const PurchaseInvoice& invoice = purchase_register[i];
          detail.invoices[i] = {ItcVerdict::missing, std::nullopt};
          ++summary.missing;
          block(i, tax_of(invoice.igst, invoice.cgst, invoice.sgst));
        });
  });

  // The totals and flagged suppliers piece after piece, in register order, so both totals are
  // rounded as in a plain scan; a blocked invoice's slot in the flagged set, and its GSTIN, are
  // fetched a stretch ahead.
  ItcReconciliation& result = detail.summary;
  FlaggedSuppliers flagged(result.defaulting_suppliers, count);
  double eligible = 0.0;
  double blocked_total = 0.0;
  for (const PieceSummary& summary : summaries) {
    result.fully_matched += summary.matched;
    result.missing_in_2b += summary.missing;
    result.mismatched += summary.mismatched;
    for (const double tax : summary.matched_taxes) eligible += tax;
    const std::vector<Blocked>& blocked = summary.blocked;
    for (std::size_t b = 0; b < blocked.size(); ++b) {
      if (b + PROBE_DISTANCE < blocked.size()) {
        flagged.prefetch(blocked[b + PROBE_DISTANCE].supplier_hash);
        __builtin_prefetch(blocked[b + PROBE_DISTANCE].supplier_gstin);
      }
      blocked_total += blocked[b].tax;
      flagged.flag(blocked[b].supplier_hash, *blocked[b].supplier_gstin);
    }
  }
  result.eligible_itc = reported_total(eligible);
  result.blocked_itc = reported_total(blocked_total);
  result.invoices_processed = count;
  return detail;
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

ItcDetail reconcile_itc_detailed(std::span<const PurchaseInvoice> purchase_register,
                                 std::span<const Gstr2bEntry> gstr2b, const RunTasks& run_tasks) {
  const KeyHasher hasher;
  const PartPlan plan = plan_parts(gstr2b, hasher, run_tasks);
  // Offsets of 32 bits while the key block allows, which halves the index.
  if (plan.words < (std::size_t{1} << 32U)) {
    return reconcile_side_by_side<std::uint32_t>(purchase_register, gstr2b, hasher, plan,
                                                 run_tasks);
  }
  return reconcile_side_by_side<std::size_t>(purchase_register, gstr2b, hasher, plan, run_tasks);
}

}  // namespace vantorell_reconciler

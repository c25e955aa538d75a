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
    for (const Gstr2bEntry& entry : gstr2b) words += words_for(entry);
    return words;
  }

  // The words `entry`'s record takes at most, wherever in a line it would start: moving to the
  // next line skips at most seven words.
  static std::size_t words_for(const Gstr2bEntry& entry) {
    const std::size_t record = record_words(entry);
    return record <= LINE_WORDS ? record + LINE_WORDS - 1 : record;
  }

  // Room for capacity_for(gstr2b) words, so the block never moves while it fills. Words are
  // written only by records: padding and the bytes after a key in its last word are never read.
  // Records are appended at an end the writer keeps: several writers, each in a stretch of the
  // block with the words_for() of its entries, may fill it side by side.
  explicit StatementKeys(std::size_t capacity)
      : capacity_(capacity),
        words_(HugePageAllocator<std::uint64_t>().allocate(capacity_)),
        line_phase_(reinterpret_cast<std::uintptr_t>(words_) / sizeof(std::uint64_t)) {}
  ~StatementKeys() { HugePageAllocator<std::uint64_t>().deallocate(words_, capacity_); }
  StatementKeys(const StatementKeys&) = delete;
  StatementKeys& operator=(const StatementKeys&) = delete;

  // The offset `entry`'s record is appended at when it is the next one after `end`.
  std::size_t next_offset(std::size_t end, const Gstr2bEntry& entry) const {
    const std::size_t at = end;
    const std::size_t into_line = (line_phase_ + at) % LINE_WORDS;
    const std::size_t record = record_words(entry);
    return record <= LINE_WORDS && into_line + record > LINE_WORDS ? at + LINE_WORDS - into_line
                                                                   : at;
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

  std::size_t capacity_;
  std::uint64_t* words_;
  std::size_t line_phase_;  // the block's address in words; modulo LINE_WORDS, where in a line
                            // it starts
};

// The statement's keys and the index over them: a key's offset in the block, found by its hash.
template <typename Offset>
struct IndexedStatement {
  PositionIndex<Offset> index;
  StatementKeys keys;
  KeyHasher hasher;
};

// Indexes the first of `count` statement entries of every key: entry_at(k) is the place of the
// k-th, in statement order, and hash_at(k) its key's hash; their records are appended from
// `first_word` of the key block. Hashes are taken a stretch ahead of the insertions, so the
// table's cache misses overlap.
template <typename Offset, typename EntryAt, typename HashAt>
void index_entries(std::span<const Gstr2bEntry> gstr2b, std::size_t count, EntryAt&& entry_at,
                   HashAt&& hash_at, std::size_t first_word, IndexedStatement<Offset>& statement) {
  constexpr std::size_t RING = 2 * PROBE_DISTANCE;
  std::uint64_t hashes[RING];
  for (std::size_t k = 0; k < count && k < PROBE_DISTANCE; ++k) {
    hashes[k % RING] = hash_at(k);
    statement.index.prefetch(hashes[k % RING]);
  }
  std::size_t end = first_word;
  for (std::size_t k = 0; k < count; ++k) {
    if (k + PROBE_DISTANCE < count) {
      const std::size_t ahead = k + PROBE_DISTANCE;
      hashes[ahead % RING] = hash_at(ahead);
      statement.index.prefetch(hashes[ahead % RING]);
    }
    const std::size_t e = entry_at(k);
    const InvoiceKey key = key_of(gstr2b[e]);
    const std::size_t at = statement.keys.next_offset(end, gstr2b[e]);
    const auto offset = static_cast<Offset>(at);
    // Entries go in in statement order and a key already present is kept: the first one counts.
    if (statement.index.insert_first(hashes[k % RING], offset, [&](Offset earlier) {
          return statement.keys.holds(earlier, key);
        })) {
      end = statement.keys.append(at, e, gstr2b[e]);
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
  index_entries(
      gstr2b, gstr2b.size(), [](std::size_t k) { return k; },
      [&](std::size_t k) { return hash_key(statement.hasher, key_of(gstr2b[k])); }, 0, statement);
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

// An invoice's tax total and, when its credit is blocked, its supplier's hash for the flagged set.
struct Settled {
  double tax;
  std::uint64_t supplier_hash;
};

std::size_t part_of(std::uint64_t hash) {
  return PositionIndex<std::size_t>::part_of(hash, PART_BITS);
}

// The statement's entries sorted by part, statement order kept within each part, with each
// entry's hash and where each part's entries and key-block words begin.
struct StatementParts {
  std::unique_ptr<std::uint64_t[]> hashes;
  std::unique_ptr<std::size_t[]> sorted;
  std::vector<std::size_t> part_begin;  // PARTS + 1 places in `sorted`
  std::vector<std::size_t> word_begin;  // PARTS + 1 offsets in the key block
  std::size_t most_in_a_part = 0;
};

// Hashes the entries in pieces side by side, counts what each piece gives each part, and sorts
// them by part, each piece writing its entries of each part where the counts before it end.
StatementParts sort_into_parts(std::span<const Gstr2bEntry> gstr2b, const KeyHasher& hasher,
                               const RunTasks& run_tasks) {
  const Pieces entry_pieces(gstr2b.size());
  const std::size_t entry_piece_count = entry_pieces.count();
  // Each entry's hash, and how many entries and words of the key block each piece gives a part.
  StatementParts parts{std::unique_ptr<std::uint64_t[]>(new std::uint64_t[gstr2b.size()]),
                       std::unique_ptr<std::size_t[]>(new std::size_t[gstr2b.size()]),
                       std::vector<std::size_t>(PARTS + 1, 0),
                       std::vector<std::size_t>(PARTS + 1, 0)};
  std::uint64_t* hashes = parts.hashes.get();
  std::vector<std::size_t> part_entries(entry_piece_count * PARTS, 0);
  std::vector<std::size_t> part_words(entry_piece_count * PARTS, 0);
  run_tasks(entry_piece_count, [&](std::size_t piece) {
    std::size_t* entries = &part_entries[piece * PARTS];
    std::size_t* piece_words = &part_words[piece * PARTS];
    for (std::size_t e = entry_pieces.begin(piece); e < entry_pieces.end(piece); ++e) {
      const std::uint64_t hash = hash_key(hasher, key_of(gstr2b[e]));
      hashes[e] = hash;
      const std::size_t part = part_of(hash);
      ++entries[part];
      piece_words[part] += StatementKeys::words_for(gstr2b[e]);
    }
  });
  // Where each piece's entries of each part go in the sorted order, and each part's entries and
  // words begin: parts one after another, pieces in statement order within a part.
  std::vector<std::size_t>& part_begin = parts.part_begin;
  std::vector<std::size_t>& word_begin = parts.word_begin;
  for (std::size_t part = 0; part < PARTS; ++part) {
    std::size_t entries = part_begin[part];
    std::size_t part_end_word = word_begin[part];
    for (std::size_t piece = 0; piece < entry_piece_count; ++piece) {
      const std::size_t here = part_entries[piece * PARTS + part];
      part_entries[piece * PARTS + part] = entries;
      entries += here;
      part_end_word += part_words[piece * PARTS + part];
    }
    part_begin[part + 1] = entries;
    word_begin[part + 1] = part_end_word;
    parts.most_in_a_part = std::max(parts.most_in_a_part, entries - part_begin[part]);
  }
  std::size_t* sorted = parts.sorted.get();
  run_tasks(entry_piece_count, [&](std::size_t piece) {
    std::size_t* next = &part_entries[piece * PARTS];
    for (std::size_t e = entry_pieces.begin(piece); e < entry_pieces.end(piece); ++e) {
      sorted[next[part_of(hashes[e])]++] = e;
    }
  });
  return parts;
}

// reconcile_itc_detailed with its work done in tasks side by side: each part of the statement
// is indexed by one task, its records in a stretch of the key block of its own; the register is
// looked up in pieces, each invoice's outcome written in its place; then one pass in register
// order counts, adds both totals and flags the suppliers, as the one-thread form does. Each
// offset of the key block fits in an Offset.
template <typename Offset>
ItcDetail reconcile_side_by_side(std::span<const PurchaseInvoice> purchase_register,
                                 std::span<const Gstr2bEntry> gstr2b, const KeyHasher& hasher,
                                 const StatementParts& parts, const RunTasks& run_tasks) {
  const std::uint64_t* hashes = parts.hashes.get();
  IndexedStatement<Offset> statement{PositionIndex<Offset>(parts.most_in_a_part, PART_BITS),
                                     StatementKeys(parts.word_begin[PARTS]), hasher};
  run_tasks(PARTS, [&](std::size_t part) {
    const std::size_t* entries = &parts.sorted[parts.part_begin[part]];
    index_entries(
        gstr2b, parts.part_begin[part + 1] - parts.part_begin[part],
        [entries](std::size_t k) { return entries[k]; },
        [&](std::size_t k) {
          // The entry is read a stretch later: it is brought near now.
          __builtin_prefetch(&gstr2b[entries[k]]);
          return hashes[entries[k]];
        },
        parts.word_begin[part], statement);
  });

  ItcDetail detail;
  detail.invoices.resize(purchase_register.size());
  const std::unique_ptr<Settled[]> settled(new Settled[purchase_register.size()]);
  const StatementKeys& keys = statement.keys;
  const Pieces invoice_pieces(purchase_register.size());
  run_tasks(invoice_pieces.count(), [&](std::size_t piece) {
    const std::size_t first = invoice_pieces.begin(piece);
    const auto blocked = [&](std::size_t i, ItcVerdict verdict, std::optional<std::size_t> entry,
                             double tax) {
      detail.invoices[i] = {verdict, entry};
      settled[i] = {tax, hasher(purchase_register[i].supplier_gstin)};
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
          if (verdict == ItcVerdict::matched) {
            detail.invoices[i] = {verdict, keys.position_at(offset)};
            settled[i] = {tax, 0};
          } else {
            blocked(i, verdict, keys.position_at(offset), tax);
          }
        },
        [&](std::size_t k) {
          const std::size_t i = first + k;
          const PurchaseInvoice& invoice = purchase_register[i];
          blocked(i, ItcVerdict::missing, std::nullopt,
                  tax_of(invoice.igst, invoice.cgst, invoice.sgst));
        });
  });

  // Counts, totals and flagged suppliers in register order, so both totals are rounded as in a
  // plain scan; a blocked invoice's slot in the flagged set is fetched a stretch ahead.
  ItcReconciliation& result = detail.summary;
  FlaggedSuppliers flagged(result.defaulting_suppliers, purchase_register.size());
  const std::size_t count = purchase_register.size();
  for (std::size_t i = 0; i < count; ++i) {
    if (i + PROBE_DISTANCE < count &&
        detail.invoices[i + PROBE_DISTANCE].verdict != ItcVerdict::matched) {
      flagged.prefetch(settled[i + PROBE_DISTANCE].supplier_hash);
    }
    switch (detail.invoices[i].verdict) {
      case ItcVerdict::matched:
        ++result.fully_matched;
        result.eligible_itc += settled[i].tax;
        continue;
      case ItcVerdict::missing:
        ++result.missing_in_2b;
        break;
      case ItcVerdict::mismatched:
        ++result.mismatched;
        break;
    }
    result.blocked_itc += settled[i].tax;
    flagged.flag(settled[i].supplier_hash, purchase_register[i].supplier_gstin);
  }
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
  const StatementParts parts = sort_into_parts(gstr2b, hasher, run_tasks);
  // Offsets of 32 bits while the key block allows, which halves the index.
  if (parts.word_begin[PARTS] < (std::size_t{1} << 32U)) {
    return reconcile_side_by_side<std::uint32_t>(purchase_register, gstr2b, hasher, parts,
                                                 run_tasks);
  }
  return reconcile_side_by_side<std::size_t>(purchase_register, gstr2b, hasher, parts, run_tasks);
}

}  // namespace vantorell_reconciler

// ordered_pieces.hpp - a table's pieces made side by side and written in their order as soon as
// each is done, in room used again, so a long table never waits whole in memory.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "work_pool.hpp"

namespace vantorell_batch {

enum class PiecesOutcome { written, piece_failed, write_failed };

// Makes pieces 0 to count - 1 on `pool` (which has `workers` threads; none runs each at once on
// this thread) and hands each to `put` in order. `make(k, text)` appends piece k to `text`, empty
// on entry, and returns false on a fault of its own; `put` returns false when the piece could not
// be written. The first failure in piece order stops the writing: nothing after it is put, and
// the outcome says which kind it was. At most two pieces per worker are held at once.
PiecesOutcome write_pieces_in_order(WorkPool& pool, unsigned workers, std::size_t count,
                                    const std::function<bool(std::size_t, std::string&)>& make,
                                    const std::function<bool(std::string_view)>& put);

}  // namespace vantorell_batch

// gstr2b_reader.cpp - one pass over the portal's JSON with simdjson's on-demand parser: every
// value is visited, so a malformed part anywhere is found, and its place becomes a line number.
#include "gstr2b_reader.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <utility>

#include <absl/container/flat_hash_set.h>
#include <absl/hash/hash.h>
#include <simdjson.h>
#include <vantorell_text/utf8.hpp>

#include "json_skeleton.hpp"
#include "money_text.hpp"

namespace vantorell_batch {

namespace {

namespace ondemand = simdjson::ondemand;
using simdjson::error_code;

// Invoice-level and item-level amounts of one document.
struct Amounts {
  // Zero by default, so an amount that a document or item leaves out counts as 0 and a sum can
  // start from a fresh struct.
  double taxable_value = 0.0;
  double igst = 0.0;
  double cgst = 0.0;
  double sgst = 0.0;
  double cess = 0.0;
};

// The plain words for the faults a download can have.
std::string describe(error_code code) {
  // The words complete a message that already gives the file, the line and "not valid JSON". A
  // code not listed here falls back to simdjson's own wording.
  switch (code) {
    case error_code::UTF8_ERROR:
      return "not valid UTF-8";
    case error_code::UNCLOSED_STRING:
      return "a string is never closed";
    case error_code::UNESCAPED_CHARS:
      return "a string holds a control character that is not escaped";
    case error_code::STRING_ERROR:
      return "a string has a malformed escape";
    case error_code::NUMBER_ERROR:
      return "a number is malformed";
    case error_code::INCORRECT_TYPE:
      return "a value is malformed";
    case error_code::T_ATOM_ERROR:
    case error_code::F_ATOM_ERROR:
    case error_code::N_ATOM_ERROR:
      return "a word that is not true, false or null";
    case error_code::TAPE_ERROR:
      return "the structure is broken (a missing or extra comma, colon, bracket or brace)";
    case error_code::INCOMPLETE_ARRAY_OR_OBJECT:
      return "the file ends inside an array or object: it may be cut short";
    case error_code::DEPTH_ERROR:
      return "arrays and objects nest too deeply";
    case error_code::EMPTY:
      return "the file is empty";
    case error_code::TRAILING_CONTENT:
      return "more text follows the JSON document";
    case error_code::CAPACITY:
      return "the file is too large to read";
    case error_code::MEMALLOC:
      return "there is not enough memory to read it";
    default:
      return simdjson::error_message(code);
  }
}

// Where a fault that the first scan of the text finds lies: the first byte that is not UTF-8,
// the first unescaped control character in a string, or the start of a string never closed.
std::optional<std::size_t> locate_scan_fault(std::string_view text, error_code code) {
  // Walks the text one code point at a time, so the place returned is the first byte of the
  // malformed sequence and not a byte in its middle.
  if (code == error_code::UTF8_ERROR) {
    std::size_t at = 0;
    while (at < text.size()) {
      const vantorell_text::DecodedCodePoint decoded = vantorell_text::decode_code_point(text, at);
      if (!decoded.valid) return at;
      at += decoded.length;
    }
    // With no place found the caller leaves the line number out of its message.
    return std::nullopt;
  }
  // A small scanner that knows just whether it is inside a string, which is enough for both
  // remaining faults.
  bool in_string = false;
  std::size_t string_start = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const auto c = static_cast<unsigned char>(text[at]);
    if (!in_string) {
      if (c == '"') {
        in_string = true;
        string_start = at;
      }
      continue;
    }
    if (c == '\\') {
      ++at;
    } else if (c == '"') {
      in_string = false;
    } else if (c < 0x20 && code == error_code::UNESCAPED_CHARS) {
      return at;
    }
  }
  // Still inside a string at the end of the text: the quote that opened it is the place.
  if (in_string && code == error_code::UNCLOSED_STRING) return string_start;
  return std::nullopt;
}

std::uint64_t line_at(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  return 1 + static_cast<std::uint64_t>(std::count(text.begin(), text.begin() + offset, '\n'));
}

// A string token's text without its quotes, when it holds no escape (so the parser need not
// copy it out); nullopt otherwise.
std::optional<std::string_view> plain_string(std::string_view token) {
  // A raw token runs on to the next one, so the white space between them has to go before the
  // closing quote can be tested.
  while (!token.empty() && (token.back() == ' ' || token.back() == '\t' || token.back() == '\n' ||
                            token.back() == '\r')) {
    token.remove_suffix(1);
  }
  // The length test keeps a lone quote from passing as both the opening and the closing one.
  if (token.size() < 2 || token.front() != '"' || token.back() != '"') return std::nullopt;
  token = token.substr(1, token.size() - 2);
  // One backslash anywhere is enough to send the caller to the parser's own unescaping.
  if (token.find('\\') != std::string_view::npos) return std::nullopt;
  return token;
}

// The keys of an invoice and its items that the reader takes, told apart by length first.
enum class Field : std::uint8_t {
  // The result for a key that is none of the others; such a value is still visited by the caller.
  other,
  txval,
  igst,
  cgst,
  sgst,
  cess,
  inum,
  dt,
  oinum,
  itcavl,
  rsn,
  rev,
  items
};

// Whether `key`, known to be as long as `word`, is it: compared as a block of its length.
template <std::size_t N>
bool same_bytes(std::string_view key, const char (&word)[N]) {
  // Reads as many bytes of the key as the word has, so the caller must have matched the lengths
  // first. N counts the literal's closing zero, which is left out.
  return std::memcmp(key.data(), word, N - 1) == 0;
}

// The switch on length is what same_bytes depends on: a new key belongs under the case of its own
// length. "ctin", four long, is compared with five words and comes out as other.
Field field_of(std::string_view key) {
  switch (key.size()) {
    case 2:
      return same_bytes(key, "dt") ? Field::dt : Field::other;
    case 3:
      return same_bytes(key, "rsn")   ? Field::rsn
             : same_bytes(key, "rev") ? Field::rev
                                      : Field::other;
    case 4:
      return same_bytes(key, "igst")   ? Field::igst
             : same_bytes(key, "cgst") ? Field::cgst
             : same_bytes(key, "sgst") ? Field::sgst
             : same_bytes(key, "cess") ? Field::cess
             : same_bytes(key, "inum") ? Field::inum
                                       : Field::other;
    case 5:
      return same_bytes(key, "txval")   ? Field::txval
             : same_bytes(key, "oinum") ? Field::oinum
             : same_bytes(key, "items") ? Field::items
                                        : Field::other;
    case 6:
      return same_bytes(key, "itcavl") ? Field::itcavl : Field::other;
    default:
      return Field::other;
  }
}

// Reads one file, visiting every value of the document in order.
class ReturnReader {
 public:
  // Without deferred, the suppliers of b2b and b2ba are read at once; with it, their places alone
  // are kept. The name is held by reference and the text as a view, so both must outlive the
  // reader, and gstr2b_padding() readable bytes must follow the text.
  ReturnReader(const std::string& name, std::string_view json, std::uint32_t file,
               Gstr2bStatement& statement, std::vector<SupplierBlock>* deferred,
               const JsonSkeleton* skeleton = nullptr)
      : name_(name),
        json_(json),
        file_(file),
        statement_(statement),
        deferred_(deferred),
        skeleton_(skeleton) {}

  // Checks, each as a document of its own, the objects that were cut out of the text and are
  // not among `deferred` (both in text order): they stand where no supplier is read.
  bool check_cut_objects(std::span<const CutObject> cuts, std::span<const SupplierBlock> deferred,
                         std::string& error) {
    thread_local ondemand::parser parser;
    // Moves along deferred in step with the cuts, which takes one pass because both are in text
    // order. With cuts at 10, 50 and 90 and suppliers deferred at 10 and 90, just the object at 50
    // is checked here; the others are parsed by read_blocks.
    std::size_t next = 0;
    for (const CutObject& cut : cuts) {
      while (next < deferred.size() && deferred[next].offset < cut.offset) ++next;
      if (next < deferred.size() && deferred[next].offset == cut.offset) continue;
      ondemand::document document;
      // The object is parsed where it stands. The room told to the parser is the rest of the text
      // and its padding, which saves copying the object to a padded buffer.
      error_code code = parser
                            .iterate(json_.data() + cut.offset, cut.length,
                                     json_.size() - cut.offset + gstr2b_padding())
                            .get(document);
      // A document the first scan refused has no place to tell.
      document_ = code == error_code::SUCCESS ? &document : nullptr;
      ondemand::value value;
      if (code == error_code::SUCCESS) code = document.get_value().get(value);
      const bool checked = code == error_code::SUCCESS ? check(value) : fail(code);
      // The document lives for one turn of the loop, so the pointer that fail uses is taken back
      // before it goes.
      document_ = nullptr;
      if (!checked) {
        error = error_;
        return false;
      }
    }
    return true;
  }

  // Suppliers kept by an earlier read, each parsed as a document of its own.
  bool read_blocks(std::span<const SupplierBlock> blocks, std::string& error) {
    // One parser a thread, kept from run to run: its room is allocated once.
    thread_local ondemand::parser parser;
    // Blocks are parsed in the order given, which is therefore the order of the invoices and
    // supplier numbers in the statement.
    for (const SupplierBlock& block : blocks) {
      ondemand::document document;
      const char* begin = json_.data() + block.offset;
      // Parsing in place also keeps the line numbers right: the parser's position is a pointer
      // into the whole text, and fail subtracts the start of that text from it.
      error_code code =
          parser.iterate(begin, block.length, json_.size() - block.offset + gstr2b_padding())
              .get(document);
      // A block the first scan refused (in a file not read whole before) has no place to tell.
      document_ = code == error_code::SUCCESS ? &document : nullptr;
      ondemand::value value;
      if (code == error_code::SUCCESS) code = document.get_value().get(value);
      const bool read =
          code == error_code::SUCCESS ? read_invoice_supplier(value, block.section) : fail(code);
      // Must not outlast the document, which ends with this turn.
      document_ = nullptr;
      if (!read) {
        error = error_;
        return false;
      }
    }
    return true;
  }

  bool read(std::string& error) {
    ondemand::parser parser;
    ondemand::document document;
    // iterate scans the whole text once, for UTF-8, strings and control characters, before any
    // value is read. Faults inside values come up later, as they are visited.
    error_code code =
        parser.iterate(json_.data(), json_.size(), json_.size() + gstr2b_padding()).get(document);
    if (code != error_code::SUCCESS) {
      // There is no document to ask for a position yet, so the place is searched for in the text.
      // For a file cut short it is the last character with content.
      std::optional<std::size_t> at = locate_scan_fault(json_, code);
      if (code == error_code::INCOMPLETE_ARRAY_OR_OBJECT) at = last_content();
      error = name_ + (at ? ":" + std::to_string(line_at(json_, *at)) : "") +
              ": not valid JSON: " + describe(code);
      return false;
    }
    // From here on fail can ask the parser where it stands.
    document_ = &document;
    ondemand::object top;
    code = document.get_object().get(top);
    // Depth 0 is the outermost object; read_return calls itself for the objects under "data".
    bool read = code == error_code::SUCCESS ? read_return(top, 0) : fail(code);
    // Past the document's end the parser has no place left; a place means more text follows.
    const char* after = nullptr;
    if (read && document.current_location().get(after) == error_code::SUCCESS) {
      read = fail(error_code::TRAILING_CONTENT);
    }
    if (!read) error = error_;
    return read;
  }

 private:
  // The place of the last character that is not white space: where a file cut short ends.
  std::size_t last_content() const {
    std::size_t end = json_.size();
    while (end > 0 && (json_[end - 1] == ' ' || json_[end - 1] == '\n' || json_[end - 1] == '\r' ||
                       json_[end - 1] == '\t')) {
      --end;
    }
    return end > 0 ? end - 1 : 0;
  }

  // A fault of the JSON itself, placed where the parser stands.
  bool fail(error_code code) {
    // The first fault is the one kept. Callers further up may fail again while they unwind, and
    // their messages would point at a less exact place.
    if (!error_.empty()) return false;
    // Stands in when the parser has no position, or one outside the text.
    std::size_t offset = last_content();
    const char* at = nullptr;
    // An unfinished array or object is placed at the end of the text, where the missing bracket
    // would have been, wherever the parser happens to stand.
    if (code != error_code::INCOMPLETE_ARRAY_OR_OBJECT && document_ != nullptr &&
        document_->current_location().get(at) == error_code::SUCCESS && at >= json_.data() &&
        at <= json_.data() + json_.size()) {
      offset = static_cast<std::size_t>(at - json_.data());
    }
    error_ = name_ + ":" + std::to_string(line_at(json_, offset)) +
             ": not valid JSON: " + describe(code);
    return false;
  }

  // Where `value` stands in the text.
  std::size_t offset_of(ondemand::value& value) {
    const char* at = nullptr;
    if (value.current_location().get(at) == error_code::SUCCESS && at >= json_.data() &&
        at <= json_.data() + json_.size()) {
      return static_cast<std::size_t>(at - json_.data());
    }
    // One past the text, which line_at turns into the number of the last line.
    return json_.size();
  }

  // A fault of the return's content at `offset`.
  bool fail_at(std::size_t offset, const std::string& what) {
    // Here too the first fault wins. The message does not speak of invalid JSON, because the text
    // parses and it is the content that is not as expected.
    if (!error_.empty()) return false;
    error_ = name_ + ":" + std::to_string(line_at(json_, offset)) + ": " + what;
    return false;
  }
  bool fail_at(ondemand::value& value, const std::string& what) {
    return fail_at(offset_of(value), what);
  }

  // A field's key and value. Keys without escapes are read in place.
  bool take_field(simdjson::simdjson_result<ondemand::field> result, std::string_view& key,
                  ondemand::value& value) {
    // The element may itself carry a fault, such as a missing colon or comma, which surfaces when
    // the field is taken out of it.
    ondemand::field field;
    if (const error_code code = std::move(result).get(field)) return fail(code);
    // The raw key starts after its opening quote and has no length of its own. The loop finds the
    // closing quote, which is there because the first scan refuses a text with an unclosed string.
    const char* raw = field.key().raw();
    std::size_t length = 0;
    bool escaped = false;
    while (raw[length] != '"') {
      if (raw[length] == '\\') {
        // One backslash settles it: the key has to be unescaped, and its length in the text no
        // longer matters.
        escaped = true;
        break;
      }
      ++length;
    }
    if (escaped) {
      // The key is then a view of the parser's own room and not of the text, so a caller that
      // needs it after other strings are read must copy it.
      if (const error_code code = field.unescaped_key().get(key)) return fail(code);
    } else {
      key = std::string_view(raw, length);
    }
    // Taken after the key, since this moves the field away.
    value = std::move(field).value();
    return true;
  }

  // Visits a value the reader has no use for, so that it is checked all the same.
  bool check(ondemand::value value) {
    // The on-demand parser tests a value when it is asked for, so a value merely skipped could
    // hide a malformed number or word. Arrays and objects are followed down through recursion, and
    // a fault is recorded by the call that meets it.
    ondemand::json_type type;
    if (const error_code code = value.type().get(type)) return fail(code);
    switch (type) {
      case ondemand::json_type::array: {
        ondemand::array array;
        if (const error_code code = value.get_array().get(array)) return fail(code);
        for (auto element : array) {
          ondemand::value item;
          if (const error_code code = element.get(item)) return fail(code);
          // The inner call has already recorded the fault with its place, so it is just passed on.
          if (!check(item)) return false;
        }
        return true;
      }
      case ondemand::json_type::object: {
        ondemand::object object;
        if (const error_code code = value.get_object().get(object)) return fail(code);
        for (auto field : object) {
          // The key is not used here, but taking it tests its escapes.
          std::string_view key;
          ondemand::value inner;
          if (!take_field(field, key, inner)) return false;
          if (!check(inner)) return false;
        }
        return true;
      }
      case ondemand::json_type::number: {
        double number = 0.0;
        // The number is thrown away; converting it is the test.
        if (const error_code code = value.get_double().get(number)) return fail(code);
        return true;
      }
      case ondemand::json_type::string: {
        // The first scan has checked the string's bytes; only escapes are left to check.
        if (plain_string(value.raw_json_token())) return true;
        std::string_view text;
        if (const error_code code = value.get_string().get(text)) return fail(code);
        return true;
      }
      case ondemand::json_type::boolean: {
        bool truth = false;
        if (const error_code code = value.get_bool().get(truth)) return fail(code);
        return true;
      }
      case ondemand::json_type::null: {
        bool null = false;
        if (const error_code code = value.is_null().get(null)) return fail(code);
        // A word that begins like null but is another reaches this point as not null, and is a
        // fault.
        return null || fail(error_code::N_ATOM_ERROR);
      }
    }
    // Reached when the type is none of the six above.
    return fail(error_code::TAPE_ERROR);
  }

  // A text field's value in place where it holds no escape (the parser's copy where it does),
  // a number as written, or nothing for null; valid while the document is read.
  bool text_view_of(ondemand::value& value, std::string_view field, std::string_view& out) {
    ondemand::json_type type;
    if (const error_code code = value.type().get(type)) return fail(code);
    if (type == ondemand::json_type::null) {
      // A view without data stands for null. An empty string "" gives a view of length 0 that does
      // have data, and text_of and kept_text_of tell the two apart by that.
      out = {};
      // Makes sure that the word really is null.
      return check(value);
    }
    if (type == ondemand::json_type::number) {
      // A number where a text stands (an invoice number of digits alone) is taken as written.
      std::string_view text = value.raw_json_token();
      // As with strings, the raw token may carry the white space that follows it.
      while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' ||
                               text.back() == '\r')) {
        text.remove_suffix(1);
      }
      // Converted for the sake of the test; the text handed out is the one in the file, so 1050
      // stays "1050" and does not pass through a double.
      double number = 0.0;
      if (const error_code code = value.get_double().get(number)) return fail(code);
      out = text;
      return true;
    }
    if (type != ondemand::json_type::string) {
      // What is left is true, false, a list or an object.
      return fail_at(value, std::string(field) + " should be a text");
    }
    if (const std::optional<std::string_view> plain = plain_string(value.raw_json_token())) {
      out = *plain;
      return true;
    }
    if (const error_code code = value.get_string().get(out)) return fail(code);
    return true;
  }

  // Copies the text into the caller's string, so it stays after the document is gone. An empty
  // string in the file does overwrite what was there.
  bool text_of(ondemand::value& value, std::string_view field, std::string& out) {
    std::string_view text;
    if (!text_view_of(value, field, text)) return false;
    // Null leaves the text as it was.
    if (text.data() != nullptr) out.assign(text);
    return true;
  }

  // The same, the text kept among the statement's.
  bool kept_text_of(ondemand::value& value, std::string_view field, std::string_view& out) {
    std::string_view text;
    if (!text_view_of(value, field, text)) return false;
    // Copied into the statement's rooms, because the view from text_view_of ends with the document
    // while the invoice details stay. Null leaves the view as it was.
    if (text.data() != nullptr) out = keep_text(statement_.texts, text);
    return true;
  }

  // Takes a number, a text that read_money understands, or null; anything else is a fault of the
  // content.
  bool amount_of(ondemand::value& value, std::string_view field, double& out) {
    ondemand::json_type type;
    if (const error_code code = value.type().get(type)) return fail(code);
    if (type == ondemand::json_type::number) {
      if (const error_code code = value.get_double().get(out)) return fail(code);
      return true;
    }
    if (type == ondemand::json_type::null) {
      // Null counts as an amount of 0, not as a missing one: amount_field has marked the amount as
      // found by then.
      out = 0.0;
      return check(value);
    }
    if (type == ondemand::json_type::string) {
      std::string_view text;
      if (const error_code code = value.get_string().get(text)) return fail(code);
      Money money;
      std::string why;
      // The reason read_money gives ends the sentence that begins with the field and its text, of
      // which at most 40 bytes are shown.
      if (!read_money(text, money, why)) {
        return fail_at(value,
                       std::string(field) + " \"" + std::string(text.substr(0, 40)) + "\" " + why);
      }
      out = money.rupees;
      return true;
    }
    return fail_at(value, std::string(field) + " should be an amount");
  }

  // An amount field of a document or item, if `key` names one.
  bool amount_field(std::string_view key, ondemand::value& value, Amounts& amounts, bool& taken,
                    bool& found) {
    // For callers that compare their other keys as text and have not worked out the Field.
    return amount_field(field_of(key), key, value, amounts, taken, found);
  }
  bool amount_field(Field which, std::string_view key, ondemand::value& value, Amounts& amounts,
                    bool& taken, bool& found) {
    // Two results are kept apart: taken says that this key was an amount and its value has been
    // read, while false is returned for a fault alone.
    double* target = nullptr;
    switch (which) {
      case Field::txval:
        target = &amounts.taxable_value;
        break;
      case Field::igst:
        target = &amounts.igst;
        break;
      case Field::cgst:
        target = &amounts.cgst;
        break;
      case Field::sgst:
        target = &amounts.sgst;
        break;
      case Field::cess:
        target = &amounts.cess;
        break;
      default:
        break;
    }
    taken = target != nullptr;
    // The value has not been touched, so the caller still has to read or check it.
    if (!taken) return true;
    // Set and not reset, so over a whole object it says whether any amount stood there, a zero or
    // null included.
    found = true;
    return amount_of(value, key, *target);
  }

  // "items": the amounts of a document's lines, summed in order.
  bool read_items(ondemand::value& value, Amounts& sum) {
    ondemand::array items;
    // A wrong shape is reported as a fault of the content, with the place of the value.
    if (value.get_array().get(items) != error_code::SUCCESS) {
      return fail_at(value, "items should be a list");
    }
    for (auto element : items) {
      ondemand::value item_value;
      if (const error_code code = element.get(item_value)) return fail(code);
      ondemand::object item;
      if (item_value.get_object().get(item) != error_code::SUCCESS) {
        return fail_at(item_value, "an item should be an object");
      }
      // Fresh for each item, so an amount missing from one item is 0 and not the one before it.
      Amounts amounts;
      for (auto field : item) {
        std::string_view key;
        ondemand::value inner;
        if (!take_field(field, key, inner)) return false;
        bool taken = false;
        bool found = false;
        if (!amount_field(field_of(key), key, inner, amounts, taken, found)) return false;
        // The item's other fields are of no use here but still have to be well formed.
        if (!taken && !check(inner)) return false;
      }
      // Added once the item is complete. Items with igst 18 and 9 give 27.
      sum.taxable_value += amounts.taxable_value;
      sum.igst += amounts.igst;
      sum.cgst += amounts.cgst;
      sum.sgst += amounts.sgst;
      sum.cess += amounts.cess;
    }
    return true;
  }

  // A document's amounts: its own where it has them, else its items'; both, and they must agree.
  bool settle_amounts(std::size_t where, const std::string& number, bool own,
                      const Amounts& document, bool has_items, const Amounts& items, Amounts& out) {
    // Without items the document's own amounts stand, or zeros when it has none.
    if (!has_items) {
      out = document;
      return true;
    }
    if (own) {
      // Half a paisa, to allow for rounding in the sums: 18.00 against 18.004 agrees, 18.00
      // against 18.01 does not.
      const auto differs = [](double a, double b) { return std::fabs(a - b) >= 0.005; };
      // All five amounts are compared, and one that the document leaves out counts as 0: a
      // document that gives txval alone while its items carry igst of 18 is refused.
      if (differs(document.igst, items.igst) || differs(document.cgst, items.cgst) ||
          differs(document.sgst, items.sgst) || differs(document.cess, items.cess) ||
          differs(document.taxable_value, items.taxable_value)) {
        return fail_at(where,
                       "document " + number + ": its amounts differ from the sum of its items");
      }
      // The two agree to within the tolerance, and the document's own figures are preferred to the
      // sums.
      out = document;
      return true;
    }
    // The document has no amounts of its own at all, so there is nothing to compare.
    out = items;
    return true;
  }

  // One invoice of b2b or b2ba, for the supplier whose place is `supplier`.
  bool read_invoice(ondemand::value& value, Gstr2bSection section, std::uint32_t supplier,
                    std::vector<std::size_t>& added) {
    // Kept for the faults found after the last field, when the parser has moved on past the
    // invoice.
    const std::size_t start = offset_of(value);
    ondemand::object invoice;
    if (value.get_object().get(invoice) != error_code::SUCCESS) {
      return fail_at(value, "an invoice should be an object");
    }
    vantorell_reconciler::Gstr2bEntry entry;
    entry.supplier_filed = true;  // GSTR-2B lists only what suppliers have filed
    Gstr2bInvoiceDetail detail;
    // A place in statement_.files, and below it one in statement_.supplier_names. Both are
    // relative to this statement and are shifted when it is joined to another.
    detail.file = file_;
    detail.supplier = supplier;
    detail.section = section;
    Amounts own;
    Amounts items;
    bool has_own = false;
    bool has_items = false;
    bool has_number = false;
    // The keys may come in any order, so nothing is decided until the object is over: the number
    // may follow the amounts, and the items may come before either.
    for (auto field : invoice) {
      std::string_view key;
      ondemand::value inner;
      if (!take_field(field, key, inner)) return false;
      const Field which = field_of(key);
      bool taken = false;
      // Amounts are tried first; a key that is one needs no further look.
      if (!amount_field(which, key, inner, own, taken, has_own)) return false;
      if (taken) continue;
      bool ok = true;
      std::string_view flag;
      switch (which) {
        case Field::inum:
          ok = text_of(inner, key, entry.invoice_number);
          // Says that the key was present. A null or empty number still fails the test after the
          // loop.
          has_number = true;
          break;
        case Field::dt:
          ok = kept_text_of(inner, key, detail.date);
          break;
        case Field::oinum:
          ok = kept_text_of(inner, key, detail.original_number);
          break;
        case Field::itcavl:
          ok = text_view_of(inner, key, flag);
          // The first character is kept; a null or empty field gives '\0'.
          detail.itc_available = flag.empty() ? '\0' : flag.front();
          break;
        case Field::rsn:
          ok = kept_text_of(inner, key, detail.itc_reason);
          break;
        case Field::rev:
          ok = text_view_of(inner, key, flag);
          // Exactly "Y" means reverse charge. "N", an empty text or a longer one such as "Yes"
          // leaves it false.
          detail.reverse_charge = flag.size() == 1 && flag.front() == 'Y';
          break;
        case Field::items:
          has_items = true;
          ok = read_items(inner, items);
          break;
        default:
          // A field with no use here is visited all the same, so that a fault inside it is found.
          ok = check(inner);
          break;
      }
      if (!ok) return false;
    }
    // Catches a missing key as well as a null or empty value.
    if (!has_number || entry.invoice_number.empty()) {
      return fail_at(start, "an invoice without its number (inum)");
    }
    Amounts amounts;
    if (!settle_amounts(start, entry.invoice_number, has_own, own, has_items, items, amounts)) {
      return false;
    }
    // The entry takes the three taxes. Taxable value and cess go into the detail, which is also
    // where file, supplier and section are kept.
    entry.igst = amounts.igst;
    entry.cgst = amounts.cgst;
    entry.sgst = amounts.sgst;
    detail.taxable_value = amounts.taxable_value;
    detail.cess = amounts.cess;
    // The size before the push is the place the invoice is about to take. The list lets the
    // supplier's GSTIN be filled in later, since "ctin" may come after the invoices.
    added.push_back(statement_.entries.size());
    statement_.entries.push_back(std::move(entry));
    // Pushed together with the entry: entries[i] and details[i] describe the same invoice, and
    // whatever moves or removes one must do the same to the other.
    statement_.details.push_back(detail);
    return true;
  }

  // One note of cdnr or cdnra.
  bool read_note(ondemand::value& value, bool amended, std::vector<std::size_t>& added) {
    // As for an invoice, kept for a fault that shows up once the whole note has been read.
    const std::size_t start = offset_of(value);
    ondemand::object note_object;
    if (value.get_object().get(note_object) != error_code::SUCCESS) {
      return fail_at(value, "a note should be an object");
    }
    Gstr2bNote note;
    note.amended = amended;
    Amounts own;
    Amounts items;
    bool has_own = false;
    bool has_items = false;
    for (auto field : note_object) {
      std::string_view key;
      ondemand::value inner;
      if (!take_field(field, key, inner)) return false;
      bool taken = false;
      // This overload works out the Field itself, as the note's other keys are compared as text
      // below.
      if (!amount_field(key, inner, own, taken, has_own)) return false;
      if (taken) continue;
      bool ok = true;
      if (key == "ntnum") {
        ok = text_of(inner, key, note.number);
      } else if (key == "ontnum") {
        ok = text_of(inner, key, note.original_number);
      } else if (key == "typ") {
        std::string type;
        ok = text_of(inner, key, type);
        // "D" alone makes a debit note; "C", or any other value, makes a credit note.
        note.credit = type != "D";
      } else if (key == "items") {
        has_items = true;
        ok = read_items(inner, items);
      } else {
        ok = check(inner);
      }
      if (!ok) return false;
    }
    Amounts amounts;
    // Notes follow the same rule as invoices: own amounts, or the items' sums, or both in
    // agreement.
    if (!settle_amounts(start, note.number, has_own, own, has_items, items, amounts)) return false;
    // The three taxes as one figure; cess stays apart, as it does in the totals.
    note.tax = amounts.igst + amounts.cgst + amounts.sgst;
    note.cess = amounts.cess;
    // The note's place, through which read_supplier's finish gives it the supplier's GSTIN.
    added.push_back(statement_.notes.size());
    statement_.notes.push_back(std::move(note));
    return true;
  }

  // A list of suppliers, each with "ctin", "trdnm" and its documents under `documents_key`.
  // One supplier: "ctin", "trdnm" and its documents under `documents_key`.
  template <typename ReadDocument>
  bool read_supplier(ondemand::value& supplier_value, std::string_view section,
                     std::string_view documents_key, ReadDocument&& read_document,
                     const std::function<void(const std::vector<std::size_t>&, const std::string&,
                                              std::uint32_t)>& finish) {
    // The documents are read as they come, and finish runs after the last field, when the GSTIN is
    // known whatever the order of the keys. The places of the new documents are passed to it
    // through added.
    ondemand::object supplier;
    if (supplier_value.get_object().get(supplier) != error_code::SUCCESS) {
      return fail_at(supplier_value,
                     "a supplier of " + std::string(section) + " should be an object");
    }
    const std::size_t start = offset_of(supplier_value);
    std::string gstin;
    std::string name;
    std::vector<std::size_t> added;
    // The supplier's place is claimed before its documents are read, because each invoice carries
    // it. The name fills the place at the end, as "trdnm" may come after the documents.
    const auto supplier_index = static_cast<std::uint32_t>(statement_.supplier_names.size());
    statement_.supplier_names.emplace_back();
    for (auto field : supplier) {
      std::string_view key;
      ondemand::value inner;
      if (!take_field(field, key, inner)) return false;
      bool ok = true;
      if (key == "ctin") {
        ok = text_of(inner, key, gstin);
      } else if (key == "trdnm") {
        ok = text_of(inner, key, name);
      } else if (key == documents_key) {
        ondemand::array documents;
        if (inner.get_array().get(documents) != error_code::SUCCESS) {
          return fail_at(inner, std::string(documents_key) + " should be a list");
        }
        for (auto document : documents) {
          ondemand::value document_value;
          if (const error_code code = document.get(document_value)) return fail(code);
          // The callback records its own fault, so a false is passed on as it is.
          if (!read_document(document_value, supplier_index, added)) return false;
        }
      } else {
        ok = check(inner);
      }
      if (!ok) return false;
    }
    // A supplier with no documents may lack its GSTIN: there is nothing that would need it.
    if (gstin.empty() && !added.empty()) {
      return fail_at(start, "a supplier of " + std::string(section) + " without its GSTIN (ctin)");
    }
    statement_.supplier_names[supplier_index] = std::move(name);
    // By now the documents stand in the statement without a GSTIN; this call fills it in.
    finish(added, gstin, supplier_index);
    return true;
  }

  // A list of suppliers.
  template <typename ReadDocument>
  bool read_suppliers(ondemand::value& value, std::string_view section,
                      std::string_view documents_key, ReadDocument&& read_document,
                      const std::function<void(const std::vector<std::size_t>&, const std::string&,
                                               std::uint32_t)>& finish) {
    ondemand::array suppliers;
    if (value.get_array().get(suppliers) != error_code::SUCCESS) {
      return fail_at(value, std::string(section) + " should be a list of suppliers");
    }
    for (auto element : suppliers) {
      ondemand::value supplier_value;
      if (const error_code code = element.get(supplier_value)) return fail(code);
      // Both callbacks are passed on as they are, not moved, because the next supplier needs them
      // again.
      if (!read_supplier(supplier_value, section, documents_key, read_document, finish)) {
        return false;
      }
    }
    return true;
  }

  // The suppliers of b2b or b2ba, each kept as its place in the text, to be read later: a
  // supplier runs from its "{" to the last "}" before the next supplier (or the list's end).
  bool defer_suppliers(ondemand::value& value, Gstr2bSection section) {
    const std::string name = section == Gstr2bSection::b2b ? "b2b" : "b2ba";
    ondemand::array suppliers;
    if (value.get_array().get(suppliers) != error_code::SUCCESS) {
      return fail_at(value, name + " should be a list of suppliers");
    }
    // The first pass notes where each supplier begins; where it ends can be told when the next
    // start, or the list's end, is known.
    std::vector<std::size_t> starts;
    // The suppliers' contents are passed over here and not checked. That happens when
    // read_supplier_blocks parses each block, so a list that passes here may still turn out to
    // hold a fault.
    for (auto element : suppliers) {
      ondemand::value supplier_value;
      if (const error_code code = element.get(supplier_value)) return fail(code);
      ondemand::json_type type;
      if (const error_code code = supplier_value.type().get(type)) return fail(code);
      if (type != ondemand::json_type::object) {
        return fail_at(supplier_value, "a supplier of " + name + " should be an object");
      }
      // Asked before anything inside the supplier is read, while the parser still stands at its
      // "{".
      starts.push_back(offset_of(supplier_value));
    }
    if (starts.empty()) return true;
    std::size_t end = json_.size();
    const char* after = nullptr;
    // After the loop the parser stands at whatever follows the list, so the last supplier's "}" is
    // the nearest one before that place.
    if (document_->current_location().get(after) == error_code::SUCCESS && after >= json_.data()) {
      end = static_cast<std::size_t>(after - json_.data());
    }
    for (std::size_t i = 0; i < starts.size(); ++i) {
      // In [{"a":1}, {"b":2}] the suppliers start at 1 and 10. The search for the first goes back
      // from 9 and finds the "}" at 7, which gives a block of 7 bytes at 1, without the comma and
      // the space.
      const std::size_t limit = i + 1 < starts.size() ? starts[i + 1] : end;
      const std::size_t close = json_.rfind('}', limit - 1);
      // No closing brace between a supplier's start and its limit means that the structure is
      // broken.
      if (close == std::string_view::npos || close < starts[i]) return fail(error_code::TAPE_ERROR);
      // In a skeleton, each supplier's place is its place in the whole text.
      const std::size_t from = skeleton_ != nullptr ? skeleton_->original(starts[i]) : starts[i];
      // The end is mapped as well as the start. In a skeleton the insides of suppliers are cut
      // out, so a length measured there would be too short for the whole text.
      const std::size_t to = skeleton_ != nullptr ? skeleton_->original(close + 1) : close + 1;
      deferred_->push_back({section, from, to - from});
    }
    return true;
  }

  // The invoice reader and what is done with a supplier's invoices once its GSTIN is known.
  bool read_invoice_supplier(ondemand::value& value, Gstr2bSection section) {
    // Used for a block parsed on its own. It has to treat a supplier as the b2b branch of
    // read_section does, or deferred reading and reading at once would give different statements.
    return read_supplier(
        value, section == Gstr2bSection::b2b ? "b2b" : "b2ba", "inv",
        [&](ondemand::value& document, std::uint32_t supplier, std::vector<std::size_t>& added) {
          return read_invoice(document, section, supplier, added);
        },
        [&](const std::vector<std::size_t>& added, const std::string& gstin, std::uint32_t) {
          // The places in added are indexes into entries, which still hold after the list has
          // grown.
          for (const std::size_t i : added) statement_.entries[i].supplier_gstin = gstin;
          statement_.files[file_].invoices += added.size();
        });
  }

  // Documents summarised by count and tax: imports, ISD credit.
  bool read_totals(ondemand::value& value, DocumentTotals& totals, std::string_view inner_key) {
    ondemand::array list;
    // Something other than a list is checked for faults and adds nothing to the totals.
    if (value.get_array().get(list) != error_code::SUCCESS) return check(value);
    for (auto element : list) {
      ondemand::value item_value;
      if (const error_code code = element.get(item_value)) return fail(code);
      ondemand::object item;
      if (item_value.get_object().get(item) != error_code::SUCCESS) {
        // An element that is no object is checked too, and not counted.
        if (!check(item_value)) return false;
        continue;
      }
      Amounts amounts;
      bool own = false;
      for (auto field : item) {
        std::string_view key;
        ondemand::value inner;
        if (!take_field(field, key, inner)) return false;
        if (!inner_key.empty() && key == inner_key) {
          // The documents stand one level further down. The empty inner key makes the inner call
          // count each object in that list as one document.
          if (!read_totals(inner, totals, {})) return false;
          continue;
        }
        bool taken = false;
        if (!amount_field(key, inner, amounts, taken, own)) return false;
        if (!taken && !check(inner)) return false;
      }
      // An outer object that has an inner list to offer counts as a document when it carries
      // amounts itself. An isd entry with a doclist of three documents and no amounts of its own
      // adds 3, not 4.
      if (inner_key.empty() || own) {
        ++totals.documents;
        totals.tax += amounts.igst + amounts.cgst + amounts.sgst;
        totals.cess += amounts.cess;
      }
    }
    return true;
  }

  // Sends a section to the reader for its shape. The names with an "a" at the end, or before
  // "sez", go the same way as the plain ones; for b2ba and cdnra the difference is recorded, so
  // that amendments can be applied later.
  bool read_section(std::string_view key, ondemand::value& value) {
    if (key == "b2b" || key == "b2ba") {
      const Gstr2bSection section = key == "b2b" ? Gstr2bSection::b2b : Gstr2bSection::b2ba;
      // Just these two sections are deferred; notes, imports and the rest are read at once in
      // either case.
      if (deferred_ != nullptr) return defer_suppliers(value, section);
      return read_suppliers(
          value, key, "inv",
          [&](ondemand::value& document, std::uint32_t supplier, std::vector<std::size_t>& added) {
            return read_invoice(document, section, supplier, added);
          },
          [&](const std::vector<std::size_t>& added, const std::string& gstin, std::uint32_t) {
            // The same finishing step as in read_invoice_supplier; the two must stay alike.
            for (const std::size_t i : added) statement_.entries[i].supplier_gstin = gstin;
            statement_.files[file_].invoices += added.size();
          });
    }
    if (key == "cdnr" || key == "cdnra") {
      const bool amended = key == "cdnra";
      return read_suppliers(
          value, key, "nt",
          [&](ondemand::value& document, std::uint32_t, std::vector<std::size_t>& added) {
            return read_note(document, amended, added);
          },
          [&](const std::vector<std::size_t>& added, const std::string& gstin, std::uint32_t) {
            // Notes are not counted among the file's invoices.
            for (const std::size_t i : added) statement_.notes[i].supplier_gstin = gstin;
          });
    }
    if (key == "impg" || key == "impga") return read_totals(value, statement_.imports, {});
    if (key == "impgsez" || key == "impgasez") return read_totals(value, statement_.imports, "boe");
    if (key == "isd" || key == "isda") return read_totals(value, statement_.isd, "doclist");
    // Any other section is checked and its entries counted.
    std::uint64_t count = 0;
    ondemand::array list;
    if (value.get_array().get(list) == error_code::SUCCESS) {
      for (auto element : list) {
        ondemand::value item;
        if (const error_code code = element.get(item)) return fail(code);
        if (!check(item)) return false;
        ++count;
      }
    } else if (!check(value)) {
      return false;
    }
    // The sections stay in the order they were first met, and one that comes again, in this file
    // or an earlier one, adds to its count.
    auto& others = statement_.other_sections;
    auto found = std::find_if(others.begin(), others.end(),
                              [&](const auto& other) { return other.first == key; });
    if (found == others.end()) {
      others.emplace_back(std::string(key), count);
    } else {
      found->second += count;
    }
    return true;
  }

  // Keys taken as sections when they stand directly in the return. Under "docdata" no such list is
  // needed: each key there goes to read_section, which counts the entries of those it does not
  // know.
  static bool is_section(std::string_view key) {
    return key == "b2b" || key == "b2ba" || key == "cdnr" || key == "cdnra" || key == "impg" ||
           key == "impga" || key == "impgsez" || key == "impgasez" || key == "isd" ||
           key == "isda" || key == "ecom" || key == "ecoma";
  }

  // The return itself, or the portal's object around it ("data", nested once more in some
  // downloads), or its "docdata" alone.
  bool read_return(ondemand::object& object, int depth) {
    for (auto field : object) {
      std::string_view key;
      ondemand::value value;
      if (!take_field(field, key, value)) return false;
      bool ok = true;
      // "data" is entered twice at most, so a return may lie at data.data. A further "data" inside
      // that is checked like any other value.
      if (key == "data" && depth < 2) {
        ondemand::object inner;
        ondemand::json_type type;
        if (const error_code code = value.type().get(type)) return fail(code);
        if (type != ondemand::json_type::object) {
          // A "data" that is no object holds no return, but is still checked.
          ok = check(value);
        } else if (const error_code code = value.get_object().get(inner)) {
          return fail(code);
        } else {
          ok = read_return(inner, depth + 1);
        }
      } else if (key == "docdata") {
        ondemand::object docdata;
        if (value.get_object().get(docdata) != error_code::SUCCESS) {
          return fail_at(value, "docdata should be an object");
        }
        for (auto section : docdata) {
          std::string_view section_key;
          ondemand::value section_value;
          if (!take_field(section, section_key, section_value)) return false;
          // The key is copied: a later string may reuse the parser's room.
          if (!read_section(std::string(section_key), section_value)) return false;
        }
      } else if (key == "gstin") {
        std::string gstin;
        ok = text_of(value, key, gstin);
        // A blank GSTIN says nothing about whose return it is and is passed over. The first one
        // found sets the recipient, and later ones, in this file or in the next read into the same
        // statement, must equal it.
        if (ok && !gstin.empty()) {
          if (statement_.recipient_gstin.empty()) {
            statement_.recipient_gstin = gstin;
          } else if (statement_.recipient_gstin != gstin) {
            return fail_at(value, "this is the GSTR-2B of " + gstin + ", the files before it of " +
                                      statement_.recipient_gstin +
                                      ": give the files of one GSTIN at a time");
          }
        }
      } else if (key == "rtnprd") {
        // The files entry must exist before reading starts; the functions that create a reader
        // push it first.
        ok = text_of(value, key, statement_.files[file_].period);
      } else if (is_section(key)) {
        // The key is copied here for the same reason as under docdata.
        ok = read_section(std::string(key), value);
      } else {
        // Fields of the wrapper and the return that have no use here are still checked.
        ok = check(value);
      }
      if (!ok) return false;
    }
    return true;
  }

  const std::string& name_;
  std::string_view json_;
  std::uint32_t file_;
  Gstr2bStatement& statement_;
  // Set while a document is being read, null otherwise; fail falls back to the end of the text
  // when it is null.
  ondemand::document* document_ = nullptr;
  // Null when suppliers are to be read at once; otherwise the list their places are added to.
  std::vector<SupplierBlock>* deferred_ = nullptr;
  const JsonSkeleton* skeleton_ = nullptr;  // what json_ is the skeleton of, when it is one
  // The first fault met. It is not cleared, so a reader that has failed is done with.
  std::string error_;
};

// Hashes the characters that the views point at, not the pointers, so equal texts held in
// different places meet. The set stores views alone: the strings must stay unmoved for as long as
// it is in use.
struct KeyHash {
  std::size_t operator()(const std::pair<std::string_view, std::string_view>& key) const {
    return absl::Hash<std::pair<std::string_view, std::string_view>>{}(key);
  }
};

// Notes: an amended note replaces the note of its original number.
void apply_note_amendments(Gstr2bStatement& statement) {
  // Two passes are needed because an amended note may stand before the note it replaces, or in
  // another file.
  absl::flat_hash_set<std::pair<std::string_view, std::string_view>, KeyHash> replaced_notes;
  for (const Gstr2bNote& note : statement.notes) {
    if (note.amended) {
      // An amended note without an original number replaces the note that bears its own number.
      // The supplier is part of the key, as two suppliers may use the same number.
      replaced_notes.insert(
          {note.supplier_gstin, note.original_number.empty() ? note.number : note.original_number});
    }
  }
  for (const Gstr2bNote& note : statement.notes) {
    // With a credit note CN1 of tax 180 and an amended one for CN1 of tax 150, the first is left
    // out, and the totals show one document and 150.
    if (!note.amended && replaced_notes.contains(std::pair<std::string_view, std::string_view>(
                             note.supplier_gstin, note.number))) {
      continue;
    }
    DocumentTotals& totals = note.credit ? statement.credit_notes : statement.debit_notes;
    ++totals.documents;
    totals.tax += note.tax;
    totals.cess += note.cess;
  }
}

}  // namespace

// The number of readable bytes that must follow the end of each text given to the readers;
// simdjson reads past the end in blocks.
std::size_t gstr2b_padding() { return simdjson::SIMDJSON_PADDING; }

std::string_view keep_text(Gstr2bTexts& texts, std::string_view text) {
  // Rooms of this many bytes, or of one long text.
  constexpr std::size_t ROOM_BYTES = std::size_t{64} << 10;
  // The empty text takes no room and comes back as a view without data.
  if (text.empty()) return {};
  // A room is filled up to its reserved capacity and no further. Growing it would move its
  // characters and leave the views already handed out pointing at freed memory.
  if (texts.empty() || texts.back()->capacity() - texts.back()->size() < text.size()) {
    // Held through a pointer, so the characters stay where they are when the list of rooms grows,
    // is copied or is moved to another statement.
    auto room = std::make_shared<std::string>();
    // 65,536 bytes as a rule; a text longer than that gets a room of its own size.
    room->reserve(std::max(ROOM_BYTES, text.size()));
    texts.push_back(std::move(room));
  }
  std::string& room = *texts.back();
  // The text begins where the room ended so far.
  const std::size_t at = room.size();
  room.append(text);
  return {room.data() + at, text.size()};
}

bool read_gstr2b_file(const std::string& name, std::string_view json, Gstr2bStatement& statement,
                      std::string& error) {
  // Taken before the push, so it is the place of the entry added on the next line, which the
  // reader then fills with the period and the count of invoices.
  const auto file = static_cast<std::uint32_t>(statement.files.size());
  statement.files.push_back({name, "", 0});
  ReturnReader reader(name, json, file, statement, nullptr);
  return reader.read(error);
}

bool read_gstr2b_file_deferring(const std::string& name, std::string_view json,
                                Gstr2bStatement& statement, std::vector<SupplierBlock>& blocks,
                                std::string& error, DeferredReading how, const RunEach& run_each) {
  const auto file = static_cast<std::uint32_t>(statement.files.size());
  if (how == DeferredReading::skeleton) {
    // The suppliers of b2b and b2ba, nearly all of the text, are cut out in one quick pass, and
    // the rest is read as the whole would be. Any fault, or a text not plainly balanced, is left
    // to the reading of the whole text, which says where it lies.
    constexpr std::string_view SUPPLIER_SECTIONS[] = {"b2b", "b2ba"};
    JsonSkeleton skeleton;
    // A false means that the text could not be cut with certainty; the statement is still
    // untouched then, and the whole text is read below.
    if (cut_json_objects(json, SUPPLIER_SECTIONS, gstr2b_padding(), skeleton, run_each)) {
      // The skeleton's reading writes straight into the statement, so a copy is needed to go back
      // to if it fails.
      Gstr2bStatement kept = statement;
      const std::size_t blocks_before = blocks.size();
      statement.files.push_back({name, "", 0});
      // Reads the skeleton as if it were the file. The skeleton is passed along as well, so that
      // the places of deferred suppliers are turned into places in the whole text.
      ReturnReader skeleton_reader(name, skeleton.view(), file, statement, &blocks, &skeleton);
      // The cuts are places in the whole text, so their check needs a reader over that and not
      // over the skeleton.
      ReturnReader whole_reader(name, json, file, statement, nullptr);
      std::string fault;
      // The order is fixed: the first reading adds to blocks the suppliers that will be parsed
      // later, and the check leaves those out. An object that was cut but not deferred stands
      // somewhere else and would otherwise go unparsed.
      if (skeleton_reader.read(fault) &&
          whole_reader.check_cut_objects(skeleton.cuts, std::span(blocks).subspan(blocks_before),
                                         fault)) {
        return true;
      }
      // Takes back everything the attempt added, the files entry and the blocks included. The
      // fault is dropped, because its line would be counted in the skeleton; the reading below
      // finds it again in the whole text.
      statement = std::move(kept);
      blocks.resize(blocks_before);
    }
  }
  statement.files.push_back({name, "", 0});
  // The same reading as above but over the whole text, so places need no mapping.
  ReturnReader reader(name, json, file, statement, &blocks);
  return reader.read(error);
}

bool read_supplier_blocks(const std::string& name, std::string_view json, std::uint32_t file,
                          std::span<const SupplierBlock> blocks, Gstr2bStatement& part,
                          std::string& error) {
  // The part gets one files entry of its own, and the reader below counts its invoices there,
  // under number 0.
  part.files.assign(1, {name, "", 0});
  // Room for as many invoices as the text can hold at a hundred bytes each (an invoice of the
  // portal's takes more), so that the lists are not moved into larger room as they grow: only
  // the room filled is ever touched.
  std::size_t bytes = 0;
  for (const SupplierBlock& block : blocks) bytes += block.length;
  // An estimate, not a limit: blocks of 1,000,000 bytes in all reserve room for 10,000 invoices,
  // and the lists still grow if there are more.
  part.entries.reserve(part.entries.size() + bytes / 100);
  part.details.reserve(part.details.size() + bytes / 100);
  ReturnReader reader(name, json, 0, part, nullptr);
  if (!reader.read_blocks(blocks, error)) return false;
  // Replaces the 0 given while reading by the file's place in the statement that the part will
  // join. append_invoices relies on this.
  for (Gstr2bInvoiceDetail& detail : part.details) detail.file = file;
  return true;
}

void append_invoices(Gstr2bStatement& statement, Gstr2bStatement&& part) {
  // Taken before the names are added: with 40 suppliers present, the part's supplier 0 becomes 40.
  const auto supplier_offset = static_cast<std::uint32_t>(statement.supplier_names.size());
  for (Gstr2bInvoiceDetail& detail : part.details) detail.supplier += supplier_offset;
  // The file is known from the first detail alone, so this must come before the details are moved
  // away. A part without invoices has no count to add.
  if (!part.details.empty()) {
    statement.files[part.details.front().file].invoices += part.files[0].invoices;
  }
  statement.entries.insert(statement.entries.end(), std::make_move_iterator(part.entries.begin()),
                           std::make_move_iterator(part.entries.end()));
  statement.details.insert(statement.details.end(), std::make_move_iterator(part.details.begin()),
                           std::make_move_iterator(part.details.end()));
  statement.supplier_names.insert(statement.supplier_names.end(),
                                  std::make_move_iterator(part.supplier_names.begin()),
                                  std::make_move_iterator(part.supplier_names.end()));
  // The rooms come along because the details hold views into them; the characters do not move.
  statement.texts.insert(statement.texts.end(), std::make_move_iterator(part.texts.begin()),
                         std::make_move_iterator(part.texts.end()));
}

bool append_statement(Gstr2bStatement& statement, Gstr2bStatement&& part, std::string& error) {
  // Compared before anything is changed, so a refusal leaves the statement as it was.
  if (!part.recipient_gstin.empty()) {
    if (statement.recipient_gstin.empty()) {
      statement.recipient_gstin = part.recipient_gstin;
    } else if (statement.recipient_gstin != part.recipient_gstin) {
      error = part.files.front().name + ": this is the GSTR-2B of " + part.recipient_gstin +
              ", the files before it of " + statement.recipient_gstin +
              ": give the files of one GSTIN at a time";
      return false;
    }
  }
  // Both offsets are the sizes before the lists are joined, and have to be read before move_all
  // runs.
  const auto file_offset = static_cast<std::uint32_t>(statement.files.size());
  const auto supplier_offset = static_cast<std::uint32_t>(statement.supplier_names.size());
  for (Gstr2bInvoiceDetail& detail : part.details) {
    // The part was numbered from 0 on its own: with 2 files already present, its file 1 becomes 3.
    // This differs from append_invoices, whose details bear their final file number already.
    detail.file += file_offset;
    detail.supplier += supplier_offset;
  }
  const auto move_all = [](auto& into, auto& from) {
    if (from.empty()) return;
    // Takes over the part's whole list when there is nothing to lose by it. Where room enough has
    // been reserved, the elements are moved one by one so that the room stays in use.
    if (into.empty() && into.capacity() < from.size()) {
      into = std::move(from);
    } else {
      into.insert(into.end(), std::make_move_iterator(from.begin()),
                  std::make_move_iterator(from.end()));
    }
  };
  move_all(statement.files, part.files);
  move_all(statement.entries, part.entries);
  move_all(statement.details, part.details);
  move_all(statement.supplier_names, part.supplier_names);
  // The notes are joined but not totalled: an amendment may come from one file and its original
  // from another, so apply_note_amendments does that once all are together.
  move_all(statement.notes, part.notes);
  move_all(statement.texts, part.texts);
  const auto add = [](DocumentTotals& into, const DocumentTotals& from) {
    into.documents += from.documents;
    into.tax += from.tax;
    into.cess += from.cess;
  };
  add(statement.imports, part.imports);
  add(statement.isd, part.isd);
  // The same rule as within one file: a section already known adds to its count, a new one goes to
  // the end.
  for (auto& section : part.other_sections) {
    auto found = std::find_if(statement.other_sections.begin(), statement.other_sections.end(),
                              [&](const auto& other) { return other.first == section.first; });
    if (found == statement.other_sections.end()) {
      statement.other_sections.push_back(std::move(section));
    } else {
      found->second += section.second;
    }
  }
  return true;
}

// To be called once, when all files are in the statement, because an amendment and the invoice it
// replaces often come from different files. The part's first two passes change no list; invoices
// are moved after that.
void apply_amendments(Gstr2bStatement& statement) {
  // The invoices that amendments replace: their supplier and original number.
  absl::flat_hash_set<std::pair<std::string_view, std::string_view>, KeyHash> replaced;
  for (std::size_t i = 0; i < statement.entries.size(); ++i) {
    const Gstr2bInvoiceDetail& detail = statement.details[i];
    if (detail.section != Gstr2bSection::b2ba) continue;
    // An amendment that names no original replaces the invoice with its own number.
    const std::string_view original = detail.original_number.empty()
                                          ? std::string_view(statement.entries[i].invoice_number)
                                          : std::string_view(detail.original_number);
    replaced.insert({statement.entries[i].supplier_gstin, original});
  }
  // Every original is found before any invoice moves: the keys are views of the invoices'
  // own text, which moves with them.
  absl::flat_hash_set<std::pair<std::string_view, std::string_view>, KeyHash> found;
  std::vector<bool> dropped(statement.entries.size(), false);
  // Without amendments there is nothing to look up, and the loop is skipped.
  for (std::size_t i = 0; i < statement.entries.size() && !replaced.empty(); ++i) {
    const std::pair<std::string_view, std::string_view> key(statement.entries[i].supplier_gstin,
                                                            statement.entries[i].invoice_number);
    // Just b2b invoices are dropped. An amendment that keeps the original's number would match its
    // own key, and the test of the section is what saves it.
    if (statement.details[i].section == Gstr2bSection::b2b && replaced.contains(key)) {
      found.insert(key);
      dropped[i] = true;
      ++statement.amended_originals_dropped;
    }
  }
  // Counts keys, not invoices: with three originals named and two of them present, one is left,
  // even if one of the two was listed twice.
  statement.amendments_without_original = replaced.size() - found.size();
  // Closes the gaps in place and keeps the order. kept does not run ahead of i, so no invoice is
  // overwritten before it has been moved.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < statement.entries.size(); ++i) {
    if (dropped[i]) continue;
    // Before the first gap an invoice is already in its place and must not be moved onto itself.
    if (kept != i) {
      statement.entries[kept] = std::move(statement.entries[i]);
      statement.details[kept] = statement.details[i];
    }
    ++kept;
  }
  // Entries and details are cut to the same length, so they still match place by place.
  statement.entries.resize(kept);
  statement.details.resize(kept);
  apply_note_amendments(statement);
}

bool join_statement(std::span<const Gstr2bFileParts> files, Gstr2bStatement& statement,
                    std::string& error, const RunEach& run_each) {
  // Each file's own invoices (where its reading kept any), then its runs: the pieces whose
  // invoices are moved into place, and what each one's details are given.
  struct Piece {
    Gstr2bStatement* from;
    std::uint32_t file;  // the place its invoices' details are given, or...
    bool add_file;       // ...added to theirs (a file's own invoices)
    std::uint32_t supplier_offset;
    // Left empty when no amendment replaces anything, which the moving step takes as nothing
    // dropped.
    std::vector<bool> dropped;  // b2b invoices an amendment replaces
    // Views of the dropped invoices' own text, gathered for each piece and merged afterwards on
    // one thread.
    std::vector<std::pair<std::string_view, std::string_view>> dropped_keys;
    std::size_t kept = 0;
    std::size_t offset = 0;  // the place of its first kept invoice
  };
  // Sized once and not changed again, since the pieces point at its elements.
  std::vector<Gstr2bStatement> own(files.size());
  std::vector<Piece> pieces;
  for (std::size_t f = 0; f < files.size(); ++f) {
    Gstr2bStatement& rest = *files[f].rest;
    // The file's place, read before append_statement adds the file.
    const auto file = static_cast<std::uint32_t>(statement.files.size());
    // Taken out first, so that append_statement joins everything but the invoices. These are moved
    // once, straight to their final places, after the dropped ones are known.
    own[f].entries = std::move(rest.entries);
    own[f].details = std::move(rest.details);
    rest.entries.clear();
    rest.details.clear();
    // The supplier offset is the number of names so far; it has to be read before the names of
    // this file are added on the way through append_statement.
    pieces.push_back({&own[f],
                      file,
                      true,
                      static_cast<std::uint32_t>(statement.supplier_names.size()),
                      {},
                      {},
                      0,
                      0});
    if (!append_statement(statement, std::move(rest), error)) return false;
    for (Gstr2bStatement& run : files[f].runs) {
      // Again the offset comes before the run's names are added. With 40 names so far and runs of
      // 10 and 5 suppliers, the runs get 40 and 50.
      pieces.push_back({&run,
                        file,
                        false,
                        static_cast<std::uint32_t>(statement.supplier_names.size()),
                        {},
                        {},
                        0,
                        0});
      // The run counted its invoices under its own file 0; here they are added to the file's
      // entry.
      if (!run.details.empty()) statement.files[file].invoices += run.files[0].invoices;
      statement.supplier_names.insert(statement.supplier_names.end(),
                                      std::make_move_iterator(run.supplier_names.begin()),
                                      std::make_move_iterator(run.supplier_names.end()));
      // The rooms change hands before the details that point into them, which is harmless as the
      // characters stay where they are.
      statement.texts.insert(statement.texts.end(), std::make_move_iterator(run.texts.begin()),
                             std::make_move_iterator(run.texts.end()));
    }
  }
  // The invoices that amendments replace, found before any invoice moves, while the room for
  // all of them is filled with empty ones, entries and details each on a thread of its own; the
  // places that the dropped leave at its end are given up once the invoices are in place.
  std::size_t most = 0;
  // An upper bound: the final number is known when the dropped invoices have been counted.
  for (const Piece& piece : pieces) most += piece.from->entries.size();
  absl::flat_hash_set<std::pair<std::string_view, std::string_view>, KeyHash> replaced;
  const auto find_dropped = [&] {
    // One list for each piece, so the calls that may run side by side do not write to the same
    // one.
    std::vector<std::vector<std::pair<std::string_view, std::string_view>>> amended(pieces.size());
    run_each_in_turn(run_each, pieces.size(), [&](std::size_t p) {
      const Gstr2bStatement& from = *pieces[p].from;
      for (std::size_t i = 0; i < from.entries.size(); ++i) {
        const Gstr2bInvoiceDetail& detail = from.details[i];
        if (detail.section != Gstr2bSection::b2ba) continue;
        amended[p].emplace_back(from.entries[i].supplier_gstin,
                                detail.original_number.empty()
                                    ? std::string_view(from.entries[i].invoice_number)
                                    : std::string_view(detail.original_number));
      }
    });
    // Done between the two rounds, on one thread; in the second round the set is just read.
    for (const auto& keys : amended) replaced.insert(keys.begin(), keys.end());
    run_each_in_turn(run_each, pieces.size(), [&](std::size_t p) {
      Piece& piece = pieces[p];
      const Gstr2bStatement& from = *piece.from;
      piece.kept = from.entries.size();
      // Returns after kept has been set: a piece from which nothing is dropped still needs its
      // count for the offsets.
      if (replaced.empty()) return;
      piece.dropped.assign(from.entries.size(), false);
      for (std::size_t i = 0; i < from.entries.size(); ++i) {
        // As in apply_amendments, the amendments themselves are not candidates, even where they
        // bear the original's number.
        if (from.details[i].section != Gstr2bSection::b2b) continue;
        const std::pair<std::string_view, std::string_view> key(from.entries[i].supplier_gstin,
                                                                from.entries[i].invoice_number);
        if (!replaced.contains(key)) continue;
        piece.dropped[i] = true;
        piece.dropped_keys.push_back(key);
        --piece.kept;
      }
    });
  };
  // The three jobs share nothing that one of them writes: two fill the statement's lists and the
  // third reads the pieces' invoices and marks the dropped ones.
  run_each_in_turn(run_each, 3, [&](std::size_t job) {
    if (job == 0) {
      statement.entries.resize(most);
    } else if (job == 1) {
      statement.details.resize(most);
    } else {
      find_dropped();
    }
  });
  absl::flat_hash_set<std::pair<std::string_view, std::string_view>, KeyHash> found;
  std::size_t total = 0;
  // Turns the counts into places: pieces that keep 3, 0 and 5 invoices start at 0, 3 and 3, and
  // the total is 8. This keeps the order of files, and of the runs within them.
  for (Piece& piece : pieces) {
    piece.offset = total;
    total += piece.kept;
    // Counts each dropped invoice, while found holds each supplier and number once; the figure
    // after the loop needs the latter.
    statement.amended_originals_dropped += piece.dropped_keys.size();
    found.insert(piece.dropped_keys.begin(), piece.dropped_keys.end());
  }
  statement.amendments_without_original = replaced.size() - found.size();
  // Both sets hold views of the invoices' text, and the next step moves that text, so they are
  // emptied first.
  found.clear();
  replaced.clear();
  // Each piece writes its own stretch of the lists, from its offset on for as many as it keeps, so
  // the pieces can be moved side by side.
  run_each_in_turn(run_each, pieces.size(), [&](std::size_t p) {
    Piece& piece = pieces[p];
    Gstr2bStatement& from = *piece.from;
    std::size_t at = piece.offset;
    for (std::size_t i = 0; i < from.entries.size(); ++i) {
      if (!piece.dropped.empty() && piece.dropped[i]) continue;
      Gstr2bInvoiceDetail& detail = statement.details[at];
      statement.entries[at++] = std::move(from.entries[i]);
      detail = from.details[i];
      // A file's own invoices were numbered from 0 within their part, so the place is added; a
      // run's are simply given it. For the file at place 2, both end as 2.
      detail.file = piece.add_file ? detail.file + piece.file : piece.file;
      detail.supplier += piece.supplier_offset;
    }
    // Gives the piece's lists back as soon as they are moved out, instead of holding them until
    // all pieces are done.
    from.entries = {};
    from.details = {};
  });
  // Cuts off the empty places at the end: with 10 read and 2 dropped, 8 remain.
  statement.entries.resize(total);
  statement.details.resize(total);
  // The notes came in through append_statement and are all present by now, so they can be
  // totalled.
  apply_note_amendments(statement);
  return true;
}

}  // namespace vantorell_batch

// gstr2b_reader_test.cpp - the quick reading of a GSTR-2B file (its suppliers cut out first)
// against the reading of the whole text, on generated downloads and on broken copies of them.
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "gstr2b_reader.hpp"
#include "json_skeleton.hpp"

namespace vantorell_batch {
namespace {

// A text held with the padding the readers need after it.
struct Padded {
  explicit Padded(std::string_view text) : bytes(text) {
    bytes.resize(text.size() + gstr2b_padding(), '\0');
    size = text.size();
  }
  std::string_view view() const { return {bytes.data(), size}; }
  std::string bytes;
  std::size_t size;
};

// What a reading gives: its fault, or the statement written out field by field. (Appended
// piece by piece: GCC 12 warns falsely on long chains of operator+.)
std::string outcome(const std::string& error, const Gstr2bStatement& s) {
  std::string out;
  const auto put = [&out](std::initializer_list<std::string_view> pieces) {
    for (const std::string_view piece : pieces) {
      out += piece;
      out += '|';
    }
    out += '\n';
  };
  if (!error.empty()) {
    put({"fault", error});
    return out;
  }
  put({"recipient", s.recipient_gstin});
  for (const Gstr2bFile& file : s.files) {
    put({"file", file.name, file.period, std::to_string(file.invoices)});
  }
  for (std::size_t i = 0; i < s.entries.size(); ++i) {
    const auto& e = s.entries[i];
    const Gstr2bInvoiceDetail& d = s.details[i];
    put({"entry", e.invoice_number, e.supplier_gstin, std::to_string(e.igst),
         std::to_string(e.cgst), std::to_string(e.sgst), std::string(d.date),
         std::string(d.original_number), std::to_string(d.taxable_value), std::to_string(d.cess),
         std::string(1, d.itc_available), std::string(d.itc_reason), d.reverse_charge ? "rev" : "",
         std::to_string(d.file), s.supplier_names.at(d.supplier)});
  }
  for (const Gstr2bNote& n : s.notes) {
    put({"note", n.supplier_gstin, n.number, n.original_number, std::to_string(n.tax)});
  }
  put({"imports", std::to_string(s.imports.documents), "isd", std::to_string(s.isd.documents)});
  for (const auto& [name, count] : s.other_sections) put({"other", name, std::to_string(count)});
  return out;
}

// The file read as itc reads it: the file, then its suppliers' invoices; a fault inside a
// supplier found by the quick way is, as itc gives it, the whole reading's fault if it has one.
std::string read_as_itc(std::string_view json, DeferredReading how) {
  const Padded text(json);
  Gstr2bStatement statement;
  std::vector<SupplierBlock> blocks;
  std::string error;
  if (!read_gstr2b_file_deferring("g.json", text.view(), statement, blocks, error, how)) {
    return outcome(error, statement);
  }
  Gstr2bStatement invoices;
  if (!read_supplier_blocks("g.json", text.view(), 0, blocks, invoices, error)) {
    Gstr2bStatement again;
    std::vector<SupplierBlock> again_blocks;
    std::string whole_error;
    if (!read_gstr2b_file_deferring("g.json", text.view(), again, again_blocks, whole_error,
                                    DeferredReading::whole)) {
      return outcome(whole_error, again);
    }
    return outcome(error, invoices);
  }
  append_invoices(statement, std::move(invoices));
  return outcome("", statement);
}

std::string pick(std::mt19937_64& random, const std::vector<std::string>& choices) {
  return choices[random() % choices.size()];
}

// A download with what the cutting must get right: strings holding quotes, backslashes and
// braces, a key escaped, "b2b" as a key where no suppliers are, suppliers of no object shape,
// amounts on the invoice or its items, and the wrapper or not.
std::string generated_download(std::mt19937_64& random) {
  // Runs of backslashes and long strings of braces cross the scan's 64-byte blocks.
  std::string backslashes = "\"";
  backslashes.append(130, '\\');
  backslashes += '"';
  std::string braces = "\"";
  braces.append(70, '{');
  braces += "\\\"";
  braces.append(70, '}');
  braces += '"';
  const std::vector<std::string> texts = {"\"A\"",       "\"x\\\"}{y\"", "\"back\\\\\"", "\"{[\"",
                                          "\"\\u0041\"", "\"\"",         backslashes,    braces};
  std::string out;
  const auto invoice = [&](int n) {
    out += "{\"inum\": \"I-";
    out += std::to_string(n);
    out += "\", \"dt\": ";
    out += pick(random, texts);
    out += ", \"note\": ";
    out += pick(random, texts);
    if (random() % 3 == 0) {
      out += ", \"items\": [{\"igst\": 1.5, \"cgst\": 2}, {\"igst\": 3}]";
    } else {
      out += ", \"igst\": ";
      out += std::to_string(random() % 1000);
      out += ", \"cgst\": 0.25";
    }
    if (random() % 5 == 0) out += ", \"b2b\": [{\"inside\": 1}]";
    out += '}';
  };
  const auto suppliers = [&] {
    out += '[';
    const int count = static_cast<int>(random() % 4);
    for (int s = 0; s < count; ++s) {
      if (s > 0) out += pick(random, {",", " ,\n  "});
      out += "{\"ctin\": \"27AABCT1234F1Z";
      out += std::to_string(s);
      out += "\", \"trdnm\": ";
      out += pick(random, texts);
      out += ", \"inv\": [";
      const int invoices = static_cast<int>(random() % 3);
      for (int i = 0; i < invoices; ++i) {
        if (i > 0) out += ',';
        invoice(i);
      }
      out += "]}";
    }
    out += ']';
  };
  const auto wrapper = random() % 3;
  if (wrapper == 0) out += "{\"gstin\": \"27AAACV1234A1ZZ\", \"rtnprd\": \"032024\", \"docdata\": ";
  if (wrapper == 1) {
    out += "{\"chksum\": \"C\", \"data\": {\"gstin\": \"27AAACV1234A1ZZ\", \"docdata\": ";
  }
  out += "{\"b2b\": ";
  suppliers();
  if (random() % 2 == 0) {
    out += ", \"b2ba\": ";
    suppliers();
  }
  if (random() % 3 == 0) {
    out += ", \"b2\\u0062\": ";
    suppliers();
  }
  if (random() % 3 == 0) {
    out += ", \"cdnr\": [{\"ctin\": \"X\", \"nt\": [{\"ntnum\": \"N1\", \"igst\": 2}]}]";
  }
  if (random() % 3 == 0) out += ", \"ecom\": [1, {\"b2b\": [{\"q\": []}]}]";
  out += '}';
  if (wrapper == 0) out += '}';
  if (wrapper == 1) out += "}}";
  return out;
}

// What cutting `json` in pieces of `piece_bytes` gives, the pieces scanned last first: whether
// it cut, then the skeleton and each cut's place.
const RunEach LAST_FIRST = [](std::size_t count, const std::function<void(std::size_t)>& job) {
  for (std::size_t p = count; p-- > 0;) job(p);
};

std::string cutting(std::string_view json, std::size_t piece_bytes) {
  const Padded text(json);
  constexpr std::string_view KEYS[] = {"b2b", "b2ba"};
  JsonSkeleton skeleton;
  if (!cut_json_objects(text.view(), KEYS, 64, skeleton, LAST_FIRST, piece_bytes)) return "no";
  std::string out(skeleton.view());
  for (const CutObject& cut : skeleton.cuts) {
    for (const std::size_t figure : {cut.skeleton, cut.offset, cut.length}) {
      out += ' ';
      out += std::to_string(figure);
    }
  }
  return out;
}

TEST(Gstr2bQuickReadingTest, ReadsAndFaultsAsTheWholeReadingDoes) {
  std::mt19937_64 random(20240601);
  const std::string breakers = "{}[]\",:\\ x";
  for (int round = 0; round < 3000; ++round) {
    std::string json = generated_download(random);
    // Most copies are broken: a byte put in, taken out or changed anywhere.
    const int breaks = static_cast<int>(random() % 3);
    for (int b = 0; b < breaks && !json.empty(); ++b) {
      const std::size_t at = random() % json.size();
      switch (random() % 3) {
        case 0:
          json.insert(at, 1, breakers[random() % breakers.size()]);
          break;
        case 1:
          json.erase(at, 1);
          break;
        default:
          json[at] = breakers[random() % breakers.size()];
      }
    }
    SCOPED_TRACE(json);
    ASSERT_EQ(read_as_itc(json, DeferredReading::whole),
              read_as_itc(json, DeferredReading::skeleton));
    // Scanned in small pieces, whatever order they are scanned in, the cutting is the same.
    const std::size_t piece_bytes = 64 * (1 + random() % 3);
    ASSERT_EQ(cutting(json, 1 << 20), cutting(json, piece_bytes)) << piece_bytes;
  }
}

// A return in two files: the first amends P and Q, the second holds the original Q. Once P is
// dropped the amendments move up; Q is still found as amended.
TEST(ApplyAmendmentsTest, AnOriginalAfterItsAmendmentIsDroppedToo) {
  const std::string first = R"({"docdata": {
    "b2b": [{"ctin": "27AABCT1234F1ZQ", "inv": [{"inum": "P", "igst": 1}]}],
    "b2ba": [{"ctin": "27AABCT1234F1ZQ", "inv": [{"oinum": "P", "inum": "P", "igst": 2},
                                                 {"oinum": "Q", "inum": "Q2", "igst": 3}]}]}})";
  const std::string second = R"({"docdata": {
    "b2b": [{"ctin": "27AABCT1234F1ZQ", "inv": [{"inum": "Q", "igst": 4},
                                                {"inum": "R", "igst": 5}]}]}})";
  Gstr2bStatement statement;
  std::string error;
  for (const std::string& json : {first, second}) {
    const Padded text(json);
    Gstr2bStatement file;
    ASSERT_TRUE(read_gstr2b_file("g.json", text.view(), file, error)) << error;
    ASSERT_TRUE(append_statement(statement, std::move(file), error)) << error;
  }
  apply_amendments(statement);
  std::string numbers;
  for (const auto& entry : statement.entries) numbers += entry.invoice_number + " ";
  EXPECT_EQ("P Q2 R ", numbers);
  EXPECT_EQ(2U, statement.amended_originals_dropped);
  EXPECT_EQ(0U, statement.amendments_without_original);
}

TEST(JoinStatementTest, JoinsAsAppendingFileByFileAndThenAmendingDoes) {
  std::mt19937_64 random(20240602);
  for (int round = 0; round < 300; ++round) {
    // Two or three downloads, each read the quick way, its suppliers in one to three runs.
    std::vector<std::unique_ptr<Padded>> texts;
    std::vector<Gstr2bStatement> rests;
    std::vector<std::vector<Gstr2bStatement>> runs;
    const std::size_t count = 2 + random() % 2;
    for (std::size_t f = 0; f < count; ++f) {
      texts.push_back(std::make_unique<Padded>(generated_download(random)));
      Gstr2bStatement rest;
      std::vector<SupplierBlock> blocks;
      std::string error;
      std::string name = "g";
      name += std::to_string(f);
      ASSERT_TRUE(read_gstr2b_file_deferring(name, texts.back()->view(), rest, blocks, error))
          << error;
      const std::size_t cut = blocks.empty() ? 0 : random() % blocks.size();
      runs.emplace_back();
      for (const auto& [begin, end] : {std::pair{std::size_t{0}, cut}, {cut, blocks.size()}}) {
        Gstr2bStatement run;
        ASSERT_TRUE(read_supplier_blocks("g", texts.back()->view(), static_cast<std::uint32_t>(f),
                                         std::span(blocks).subspan(begin, end - begin), run,
                                         error));
        runs.back().push_back(std::move(run));
      }
      rests.push_back(std::move(rest));
    }
    std::vector<Gstr2bStatement> join_rests = rests;
    std::vector<std::vector<Gstr2bStatement>> join_runs = runs;
    Gstr2bStatement expected;
    std::string error;
    for (std::size_t f = 0; f < count; ++f) {
      const auto file = static_cast<std::uint32_t>(expected.files.size());
      ASSERT_TRUE(append_statement(expected, std::move(rests[f]), error));
      for (Gstr2bStatement& run : runs[f]) {
        for (Gstr2bInvoiceDetail& detail : run.details) detail.file = file;
        append_invoices(expected, std::move(run));
      }
    }
    apply_amendments(expected);
    std::vector<Gstr2bFileParts> files;
    for (std::size_t f = 0; f < count; ++f) files.push_back({&join_rests[f], join_runs[f]});
    Gstr2bStatement joined;
    ASSERT_TRUE(join_statement(files, joined, error, round % 2 == 0 ? LAST_FIRST : RunEach{}));
    const auto figures = [](const Gstr2bStatement& s) {
      return outcome("", s) + std::to_string(s.amended_originals_dropped) + " " +
             std::to_string(s.amendments_without_original) + " " +
             std::to_string(s.credit_notes.documents) + " " +
             std::to_string(s.debit_notes.documents);
    };
    ASSERT_EQ(figures(expected), figures(joined));
  }
}

TEST(CutJsonObjectsTest, CutsTheObjectsOfTheNamedArraysAndMapsPlacesBack) {
  const std::string json =
      R"({"b2b": [{"a": "}{\"\\"}, 7, {"b": [{"c": {}}]}], "x": {"b2b": "no"}, "b2ba": []})";
  const Padded text(json);
  constexpr std::string_view KEYS[] = {"b2b", "b2ba"};
  JsonSkeleton skeleton;
  ASSERT_TRUE(cut_json_objects(text.view(), KEYS, 64, skeleton));
  EXPECT_EQ(R"({"b2b": [{}, 7, {}], "x": {"b2b": "no"}, "b2ba": []})", skeleton.view());
  ASSERT_EQ(2U, skeleton.cuts.size());
  for (const CutObject& cut : skeleton.cuts) {
    EXPECT_EQ(cut.offset, skeleton.original(cut.skeleton));
    EXPECT_EQ(cut.offset + cut.length, skeleton.original(cut.skeleton + 2));
    EXPECT_EQ('{', json[cut.offset]);
    EXPECT_EQ('}', json[cut.offset + cut.length - 1]);
  }
  EXPECT_EQ(R"({"b": [{"c": {}}]})", json.substr(skeleton.cuts[1].offset, skeleton.cuts[1].length));
  EXPECT_EQ(json.size(), skeleton.original(skeleton.size));
  // Escaped quotes and backslashes, and strings holding braces, across the edge of a piece.
  for (std::size_t shift = 0; shift < 70; ++shift) {
    const std::string across = R"({"b2b": [{"a": ")" + std::string(shift, 'x') +
                               R"(\\\"}{\\"}, {"b": ["]"]}], "c": "\\\\"})";
    SCOPED_TRACE(across);
    const std::string whole = cutting(across, 1 << 20);
    EXPECT_EQ(whole, cutting(across, 64));
    EXPECT_TRUE(whole.starts_with(R"({"b2b": [{}, {}], "c": "\\\\"})")) << whole;
  }
  // Runs of brackets denser than a piece's room for them, inside strings and out, whichever way
  // the pieces start.
  for (std::size_t shift = 0; shift < 70; shift += 23) {
    const std::string dense = R"({"b2b": [{"a": ")" + std::string(shift, 'x') +
                              std::string(150, '{') + R"(", "b": )" + std::string(150, '[') +
                              std::string(150, ']') + "}], \"c\": \"" + std::string(150, ']') +
                              "\"}";
    SCOPED_TRACE(dense);
    const std::string whole = cutting(dense, 1 << 20);
    EXPECT_EQ(whole, cutting(dense, 64));
    EXPECT_TRUE(whole.starts_with(R"({"b2b": [{}], "c": ")")) << whole;
  }
  // What is not balanced is left to the whole reading, a cut object whose brackets and braces
  // close what they do not pair with among it.
  for (const std::string_view broken :
       {R"({"b2b": [{"a": 1}])", R"({"b2b": [{"a": "1}]})", R"({"a": 1]})", R"([}])",
        R"({"b2b": [{"a": 1], "b": {}}]})", R"({"b2b": [{"a": [1}]}])"}) {
    SCOPED_TRACE(std::string(broken));
    const Padded padded(broken);
    EXPECT_FALSE(cut_json_objects(padded.view(), KEYS, 64, skeleton));
  }
}

}  // namespace
}  // namespace vantorell_batch

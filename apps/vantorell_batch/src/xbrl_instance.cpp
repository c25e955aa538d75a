// xbrl_instance.cpp - libxml2's SAX2 push parser with the network, DTDs and entity substitution
// off, and the few elements of an instance that the balance-sheet check reads.
#include "xbrl_instance.hpp"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <libxml/SAX2.h>
#include <libxml/encoding.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlerror.h>

namespace vantorell_batch {

namespace {

constexpr std::string_view XSI_NAMESPACE = "http://www.w3.org/2001/XMLSchema-instance";
// The longest text kept of a value, a date or a measure; a longer one is no amount anyway.
constexpr std::size_t TEXT_LIMIT = 1024;
constexpr std::size_t CHUNK = std::size_t{1} << 20;
// How far into the document its XML declaration, and the encoding it names, is looked for.
constexpr std::size_t DECLARATION_LIMIT = 1024;
// A filing is read as UTF-8 (ASCII being part of it). Any other encoding would go through
// libxml2's detection and the system's converters, which a statically linked program cannot
// count on and which libxml2 2.9 mishandles for some byte-order marks.
constexpr std::array<std::string_view, 4> READABLE_ENCODINGS = {"UTF-8", "UTF8", "US-ASCII",
                                                                "ASCII"};
constexpr std::string_view UTF8_BOM = "\xEF\xBB\xBF";

std::string_view view(const xmlChar* text) {
  return text == nullptr ? std::string_view()
                         : std::string_view(reinterpret_cast<const char*>(text));
}

std::string_view trim(std::string_view text) {
  constexpr std::string_view SPACE = " \t\r\n";
  const std::size_t first = text.find_first_not_of(SPACE);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(SPACE) - first + 1);
}

// No document is ever loaded by name: not a DTD, not an entity, not a schema.
xmlParserInputPtr refuse_loading(const char* /*url*/, const char* /*id*/,
                                 xmlParserCtxtPtr /*ctxt*/) {
  return nullptr;
}

bool readable_encoding(std::string_view name) {
  return std::any_of(
      READABLE_ENCODINGS.begin(), READABLE_ENCODINGS.end(), [name](std::string_view e) {
        return e.size() == name.size() &&
               std::equal(e.begin(), e.end(), name.begin(), [](char a, char b) {
                 return a == (b >= 'a' && b <= 'z' ? static_cast<char>(b - 'a' + 'A') : b);
               });
      });
}

}  // namespace

struct XbrlReader::State {
  enum class Reading { nothing, context, unit, fact };

  xmlParserCtxtPtr parser = nullptr;
  XbrlInstance instance;
  XbrlReadError error;
  bool failed = false;
  bool finished = false;
  bool root_seen = false;

  int depth = 0;                                                // elements open
  std::vector<std::pair<std::string, std::string>> namespaces;  // prefix, URI; innermost last
  std::vector<std::size_t> declared;  // per open element: namespaces it declared

  Reading reading = Reading::nothing;
  int reading_depth = 0;          // the depth of the context, unit or fact being read
  std::vector<std::string> path;  // instance-namespace names open inside a context or unit
  std::string text;
  bool collecting = false;
  bool text_cut = false;
  XbrlContext context;
  XbrlUnit unit;
  XbrlFact fact;
  bool fact_value_cut = false;

  XbrlPosition position() const {
    return {static_cast<std::uint64_t>(std::max(0, xmlSAX2GetLineNumber(parser))),
            static_cast<std::uint64_t>(std::max(0, xmlSAX2GetColumnNumber(parser)))};
  }

  bool generic_message = false;  // a message of libxml2's own is still being written
  bool declaration_checked = false;
  std::string opening;  // the first bytes, held until the encoding they declare is known

  void fail(XbrlPosition at, std::string message) {
    if (failed) return;
    failed = true;
    error = {at, std::move(message)};
    xmlStopParser(parser);
  }

  void collect() {
    text.clear();
    collecting = true;
    text_cut = false;
  }

  std::string resolve_prefix(std::string_view prefix) const {
    for (auto it = namespaces.rbegin(); it != namespaces.rend(); ++it) {
      if (it->first == prefix) return it->second;
    }
    return {};
  }

  void start(std::string_view local, std::string_view uri, const xmlChar** attributes,
             int attribute_count);
  void end(std::string_view local, std::string_view uri);
};

namespace {

using State = XbrlReader::State;

// The reader whose bytes libxml2 is parsing on this thread, for the messages libxml2 gives
// outside its structured errors (a failed conversion of the input, for one).
thread_local State* parsing = nullptr;

class Parsing {
 public:
  explicit Parsing(State* state) : before_(parsing) { parsing = state; }
  Parsing(const Parsing&) = delete;
  Parsing& operator=(const Parsing&) = delete;
  ~Parsing() { parsing = before_; }

 private:
  State* before_;
};

// libxml2 writes such a message in pieces; the first line of it is kept.
void on_generic_error(void* /*context*/, const char* format, ...) {
  if (parsing == nullptr || (parsing->failed && !parsing->generic_message)) return;
  std::array<char, 256> text{};
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(text.data(), text.size(), format, arguments);
  va_end(arguments);
  if (!parsing->failed) {
    parsing->fail(parsing->position(), "not readable XML: ");
    parsing->generic_message = true;
  }
  std::string& message = parsing->error.message;
  message += text.data();
  const std::size_t line_end = message.find('\n');
  if (line_end != std::string::npos || message.size() > 300) {
    message.resize(std::min(line_end, message.size()));
    while (!message.empty() && message.back() == ' ') message.pop_back();
    parsing->generic_message = false;
  }
}

void prepare_libxml2() {
  static std::once_flag once;
  std::call_once(once, [] {
    xmlInitParser();
    xmlSetExternalEntityLoader(refuse_loading);
    xmlThrDefSetGenericErrorFunc(nullptr, on_generic_error);
  });
  // Nothing libxml2 says goes to standard error by itself.
  xmlSetGenericErrorFunc(nullptr, on_generic_error);
}

// The attribute `local` without a namespace, or in namespace `uri`.
std::optional<std::string> attribute(const xmlChar** attributes, int count, std::string_view local,
                                     std::string_view uri = {}) {
  for (int i = 0; i < count; ++i) {
    const xmlChar** a = attributes + static_cast<std::ptrdiff_t>(i) * 5;
    if (view(a[0]) == local && view(a[2]) == uri) {
      return std::string(reinterpret_cast<const char*>(a[3]),
                         static_cast<std::size_t>(a[4] - a[3]));
    }
  }
  return std::nullopt;
}

std::optional<BalanceSheetItem> item_named(std::string_view local) {
  if (local == "Assets") return BalanceSheetItem::assets;
  if (local == "EquityAndLiabilities") return BalanceSheetItem::equity_and_liabilities;
  return std::nullopt;
}

void on_start(void* user, const xmlChar* local, const xmlChar* prefix, const xmlChar* uri,
              int namespace_count, const xmlChar** namespaces, int attribute_count,
              int /*defaulted*/, const xmlChar** attributes) {
  auto* state = static_cast<State*>(user);
  if (state->failed) return;
  for (std::ptrdiff_t i = 0; i < namespace_count; ++i) {
    state->namespaces.emplace_back(view(namespaces[2 * i]), view(namespaces[2 * i + 1]));
  }
  state->declared.push_back(static_cast<std::size_t>(namespace_count));
  ++state->depth;
  state->root_seen = true;
  if (state->depth == 1 && (view(local) != "xbrl" || view(uri) != XBRL_INSTANCE_NAMESPACE)) {
    const std::string name = prefix == nullptr
                                 ? std::string(view(local))
                                 : std::string(view(prefix)) + ":" + std::string(view(local));
    state->fail(state->position(), "not an XBRL instance: its root element is <" + name +
                                       ">, not xbrli:xbrl of " +
                                       std::string(XBRL_INSTANCE_NAMESPACE));
    return;
  }
  state->start(view(local), view(uri), attributes, attribute_count);
  if (prefix != nullptr && state->reading == State::Reading::fact &&
      state->reading_depth == state->depth) {
    state->fact.element = std::string(view(prefix)) + ":" + state->fact.element;
  }
}

void on_end(void* user, const xmlChar* local, const xmlChar* /*prefix*/, const xmlChar* uri) {
  auto* state = static_cast<State*>(user);
  if (state->failed) return;
  state->end(view(local), view(uri));
  const std::size_t declared = state->declared.back();
  state->declared.pop_back();
  state->namespaces.resize(state->namespaces.size() - declared);
  --state->depth;
}

void on_text(void* user, const xmlChar* text, int length) {
  auto* state = static_cast<State*>(user);
  if (state->failed || !state->collecting || length <= 0) return;
  const std::size_t room = TEXT_LIMIT - std::min(TEXT_LIMIT, state->text.size());
  const auto size = static_cast<std::size_t>(length);
  state->text.append(reinterpret_cast<const char*>(text), std::min(room, size));
  if (size > room) state->text_cut = true;
}

void on_doctype(void* user, const xmlChar* /*name*/, const xmlChar* /*external_id*/,
                const xmlChar* /*system_id*/) {
  auto* state = static_cast<State*>(user);
  state->fail(state->position(),
              "the document has a document type declaration (<!DOCTYPE ...>), which an XBRL "
              "instance never has; it is refused unread, so that no entity in it is expanded or "
              "fetched");
}

void on_error(void* user, xmlErrorPtr error) {
  auto* state = static_cast<State*>(user);
  if (error == nullptr || error->level < XML_ERR_ERROR || state->failed) return;
  std::string message = error->message == nullptr ? "unreadable" : error->message;
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  message = "not well-formed XML: " + message;
  // libxml2 calls text that is no XML an empty document, and a document that stops short extra
  // content at its end; say what they are.
  if (error->code == XML_ERR_DOCUMENT_EMPTY ||
      (error->code == XML_ERR_DOCUMENT_END && !state->root_seen)) {
    message = "no XML element: the file is empty or not XML";
  } else if (error->code == XML_ERR_DOCUMENT_END && state->depth > 0) {
    message = "the document ends before its elements are closed: it is cut short";
  }
  state->fail({static_cast<std::uint64_t>(std::max(0, error->line)),
               static_cast<std::uint64_t>(std::max(0, error->int2))},
              std::move(message));
}

}  // namespace

void State::start(std::string_view local, std::string_view uri, const xmlChar** attributes,
                  int attribute_count) {
  const bool instance_element = uri == XBRL_INSTANCE_NAMESPACE;
  switch (reading) {
    case Reading::nothing:
      if (instance_element && depth == 2 && local == "context") {
        reading = Reading::context;
        reading_depth = depth;
        context = XbrlContext{};
        context.id = attribute(attributes, attribute_count, "id").value_or("");
        context.at = position();
        path.clear();
      } else if (instance_element && depth == 2 && local == "unit") {
        reading = Reading::unit;
        reading_depth = depth;
        unit = XbrlUnit{};
        unit.id = attribute(attributes, attribute_count, "id").value_or("");
        unit.at = position();
        path.clear();
      } else if (const auto item = item_named(local); item && !instance_element && depth >= 2) {
        reading = Reading::fact;
        reading_depth = depth;
        fact = XbrlFact{};
        fact.item = *item;
        fact.element = local;
        fact.namespace_uri = uri;
        fact.context_ref = attribute(attributes, attribute_count, "contextRef").value_or("");
        fact.unit_ref = attribute(attributes, attribute_count, "unitRef").value_or("");
        fact.decimals = attribute(attributes, attribute_count, "decimals");
        fact.precision = attribute(attributes, attribute_count, "precision");
        fact.nil =
            trim(attribute(attributes, attribute_count, "nil", XSI_NAMESPACE).value_or("")) ==
            "true";
        fact.at = position();
        collect();
      }
      return;
    case Reading::fact:
      fact.holds_elements = true;
      collecting = false;
      return;
    case Reading::context:
    case Reading::unit:
      path.emplace_back(instance_element ? local : std::string_view("?"));
      break;
  }
  if (!instance_element) return;
  if (reading == Reading::context) {
    if (local == "segment" || local == "scenario") context.dimensional = true;
    if (path.size() == 2 && path[0] == "period") {
      if (local == "instant") {
        context.period = XbrlContext::Period::instant;
        collect();
      } else if (local == "startDate" || local == "endDate") {
        context.period = XbrlContext::Period::duration;
      } else if (local == "forever") {
        context.period = XbrlContext::Period::forever;
      }
    }
  } else {
    if (local == "divide") unit.divide = true;
    if (local == "measure" && !unit.divide) collect();
  }
}

void State::end(std::string_view local, std::string_view uri) {
  if (reading == Reading::nothing) return;
  if (depth == reading_depth) {
    if (reading == Reading::context) instance.contexts.push_back(std::move(context));
    if (reading == Reading::unit) instance.units.push_back(std::move(unit));
    if (reading == Reading::fact) {
      fact.value = trim(text);
      if (text_cut) fact.value += "...";
      instance.facts.push_back(std::move(fact));
    }
    reading = Reading::nothing;
    collecting = false;
    return;
  }
  if (reading == Reading::fact) return;
  const bool instance_element = uri == XBRL_INSTANCE_NAMESPACE;
  if (instance_element && collecting && reading == Reading::context && local == "instant") {
    context.instant = trim(text);
    collecting = false;
  }
  if (instance_element && collecting && reading == Reading::unit && local == "measure") {
    const std::string_view qname = trim(text);
    const std::size_t colon = qname.find(':');
    const std::string_view prefix = colon == std::string_view::npos ? "" : qname.substr(0, colon);
    const std::string_view name = colon == std::string_view::npos ? qname : qname.substr(colon + 1);
    unit.measures.emplace_back(resolve_prefix(prefix), name);
    collecting = false;
  }
  if (!path.empty()) path.pop_back();
}

XbrlReader::XbrlReader() : state_(std::make_unique<State>()) {
  prepare_libxml2();
  xmlSAXHandler sax;
  std::memset(&sax, 0, sizeof sax);
  sax.initialized = XML_SAX2_MAGIC;
  sax.startElementNs = on_start;
  sax.endElementNs = on_end;
  sax.characters = on_text;
  sax.cdataBlock = on_text;
  sax.internalSubset = on_doctype;
  sax.serror = on_error;
  state_->parser = xmlCreatePushParserCtxt(&sax, state_.get(), nullptr, 0, nullptr);
  if (state_->parser == nullptr) {
    state_->failed = true;
    state_->error = {{}, "cannot start the XML parser (out of memory)"};
    return;
  }
  // Entities are not substituted (no XML_PARSE_NOENT), no DTD is loaded or applied, nothing is
  // fetched, and libxml2's limits on depth and text sizes stay in force (no XML_PARSE_HUGE). The
  // input is UTF-8, checked before it is fed: libxml2 neither guesses nor switches encodings.
  xmlCtxtUseOptions(state_->parser, XML_PARSE_NONET | XML_PARSE_IGNORE_ENC);
  xmlSwitchEncoding(state_->parser, XML_CHAR_ENCODING_UTF8);
}

XbrlReader::~XbrlReader() {
  if (state_->parser != nullptr) xmlFreeParserCtxt(state_->parser);
}

namespace {

// Whether enough of the opening bytes is there to know their encoding; the reader fails when it
// is not UTF-8: a byte-order mark of UTF-16 or UTF-32, or a declaration of another encoding.
// `complete` says no more bytes will come.
bool check_declaration(State& state, bool complete) {
  std::string_view text = state.opening;
  const std::size_t mark = text.starts_with(UTF8_BOM) ? UTF8_BOM.size() : 0;
  text.remove_prefix(mark);
  if (text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF") ||
      text.starts_with(std::string_view("\0\0\xFE\xFF", 4))) {
    state.failed = true;
    state.error = {{1, 1},
                   "the document is in UTF-16 or UTF-32 (its byte-order mark says so), which is "
                   "not read here: save the filing as UTF-8"};
    return true;
  }
  if (!text.starts_with("<?xml")) {
    return complete || text.size() >= 5 || !std::string_view("<?xml").starts_with(text);
  }
  // Only the first bytes are looked at, however they arrive.
  const std::size_t available = text.size();
  text = text.substr(0, DECLARATION_LIMIT);
  const std::size_t end = text.find("?>");
  if (end == std::string_view::npos && !complete && available < DECLARATION_LIMIT) {
    return false;  // not yet known
  }
  const std::string_view declaration = text.substr(0, end);
  const std::size_t name = declaration.find("encoding");
  if (name == std::string_view::npos) return true;
  std::size_t at = declaration.find_first_not_of(" \t\r\n=", name + 8);
  if (at == std::string_view::npos || (declaration[at] != '"' && declaration[at] != '\''))
    return true;
  const std::size_t close = declaration.find(declaration[at], at + 1);
  const std::string_view encoding =
      declaration.substr(at + 1, close == std::string_view::npos ? 0 : close - at - 1);
  if (close == std::string_view::npos || readable_encoding(encoding)) return true;
  const auto column = static_cast<std::uint64_t>(mark + at + 2);
  state.failed = true;
  state.error = {{1, column},
                 "the document declares the encoding \"" + std::string(encoding).substr(0, 40) +
                     "\", which is not read here: save the filing as UTF-8"};
  return true;
}

void parse(State& state, std::string_view bytes, bool terminate) {
  const Parsing guard(&state);
  while (!state.failed && !bytes.empty()) {
    const std::size_t size = std::min(bytes.size(), CHUNK);
    xmlParseChunk(state.parser, bytes.data(), static_cast<int>(size), 0);
    bytes.remove_prefix(size);
  }
  if (terminate && !state.failed) xmlParseChunk(state.parser, nullptr, 0, 1);
}

// Holds the opening bytes until their encoding is known to be readable, then parses.
void take(State& state, std::string_view bytes, bool complete) {
  if (state.failed) return;
  if (state.declaration_checked) {
    parse(state, bytes, complete);
    return;
  }
  state.opening.append(bytes);
  if (!check_declaration(state, complete)) return;
  state.declaration_checked = true;
  if (state.failed) return;
  std::string opening = std::move(state.opening);
  state.opening.clear();
  if (std::string_view(opening).starts_with(UTF8_BOM)) opening.erase(0, UTF8_BOM.size());
  parse(state, opening, complete);
}

}  // namespace

bool XbrlReader::feed(std::string_view bytes) {
  take(*state_, bytes, false);
  return !state_->failed;
}

bool XbrlReader::finish() {
  if (!state_->failed && !state_->finished) {
    state_->finished = true;
    take(*state_, {}, true);
    // libxml2 does not always say so itself when the end comes before the document does.
    if (state_->failed) {
    } else if (!state_->root_seen) {
      state_->fail(state_->position(), "no XML element: the file is empty or not XML");
    } else if (state_->depth > 0) {
      state_->fail(state_->position(),
                   "the document ends before its elements are closed: it is cut short");
    } else if (state_->parser->wellFormed == 0) {
      state_->fail(state_->position(), "not well-formed XML");
    }
  }
  return !state_->failed;
}

const XbrlInstance& XbrlReader::instance() const { return state_->instance; }

const XbrlReadError& XbrlReader::error() const { return state_->error; }

bool read_xbrl_instance(std::string_view document, XbrlInstance& instance, XbrlReadError& error) {
  XbrlReader reader;
  const bool read = reader.feed(document) && reader.finish();
  if (read) {
    instance = reader.instance();
  } else {
    error = reader.error();
  }
  return read;
}

}  // namespace vantorell_batch

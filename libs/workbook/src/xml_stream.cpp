// xml_stream.cpp - expat with namespaces, suspended and resumed between batches of rows.
#include "xml_stream.hpp"

#include <cstring>
#include <utility>

#include <expat.h>

namespace vantorell_workbook {

namespace {

// Expat puts this between the namespace URI and the local name. XML 1.0 allows no U+0001 in a
// document, so it cannot turn up inside either of them.
constexpr char SEPARATOR = '\x01';
constexpr std::size_t PIECE = std::size_t{256} * 1024;

// The namespaces whose elements the readers know: SpreadsheetML (transitional and strict), the
// package's relationships and content types.
bool known_namespace(std::string_view uri) {
  return uri.empty() || uri.ends_with("/spreadsheetml/2006/main") ||
         uri.ends_with("/ooxml/spreadsheetml/main") || uri.ends_with("/relationships") ||
         uri.ends_with("/content-types");
}

// Splits "URI<sep>local" into its parts.
std::pair<std::string_view, std::string_view> split_name(const char* name) {
  // Both views point into `name` and live no longer than it does. Writing the separator as |,
  // "uri|row" gives "uri" and "row", while a plain "row" gives an empty URI, which
  // known_namespace() accepts.
  const std::string_view full(name);
  const std::size_t at = full.find(SEPARATOR);
  if (at == std::string_view::npos) return {{}, full};
  return {full.substr(0, at), full.substr(at + 1)};
}

XmlStream* stream_of(void* data) { return static_cast<XmlStream*>(data); }

void on_start(void* data, const XML_Char* name, const XML_Char** attributes) {
  const auto [uri, local] = split_name(name);
  const XmlAttributes wrapped(attributes);
  stream_of(data)->handler_->start(local, known_namespace(uri), wrapped);
}

void on_end(void* data, const XML_Char* name) {
  const auto [uri, local] = split_name(name);
  stream_of(data)->handler_->end(local, known_namespace(uri));
}

void on_text(void* data, const XML_Char* text, int length) {
  stream_of(data)->handler_->text(std::string_view(text, static_cast<std::size_t>(length)));
}

// A part of a workbook never declares a document type; one that does is refused before any of
// its declarations is read.
void on_doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  // refuse() stops the parser for good, so the declarations that follow are not parsed.
  stream_of(data)->refuse("declares a document type, which no workbook part does");
}

void on_entity(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
               const XML_Char*, const XML_Char*, const XML_Char*) {
  stream_of(data)->refuse("declares an entity, which no workbook part does");
}

}  // namespace

std::string_view XmlAttributes::get(std::string_view local_name) const {
  // Expat's array runs name, value, name, value and ends with a null pointer, hence the step of
  // two. The first match wins. The view returned points into expat's memory, which is valid only
  // during the start callback, so a handler must copy what it keeps.
  for (const char** p = pairs_; *p != nullptr; p += 2) {
    if (split_name(p[0]).second == local_name) return p[1];
  }
  return {};
}

std::string_view XmlAttributes::get(std::string_view local_name,
                                    std::string_view namespace_suffix) const {
  for (const char** p = pairs_; *p != nullptr; p += 2) {
    const auto [uri, local] = split_name(p[0]);
    if (local == local_name && uri.ends_with(namespace_suffix)) return p[1];
  }
  return {};
}

XmlStream::~XmlStream() {
  if (parser_ != nullptr) XML_ParserFree(static_cast<XML_Parser>(parser_));
}

// Gives each part a fresh parser and clears the state left by the one before, so a stream can be
// opened again after it is done or has failed. The handler is held by pointer and must outlive the
// parsing.
void XmlStream::create(XmlHandler& handler) {
  if (parser_ != nullptr) XML_ParserFree(static_cast<XML_Parser>(parser_));
  XML_Parser parser = XML_ParserCreateNS(nullptr, SEPARATOR);
  parser_ = parser;
  handler_ = &handler;
  // Expat hands this address back to the callbacks, so the stream must not move while the parser
  // lives.
  XML_SetUserData(parser, this);
  XML_SetElementHandler(parser, on_start, on_end);
  XML_SetCharacterDataHandler(parser, on_text);
  XML_SetStartDoctypeDeclHandler(parser, on_doctype);
  XML_SetEntityDeclHandler(parser, on_entity);
  XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);
  suspended_ = false;
  at_end_ = false;
  failed_ = false;
  error_.clear();
}

bool XmlStream::open(const ZipArchive& archive, const std::string& name, XmlHandler& handler,
                     std::string& error) {
  name_ = name;
  from_memory_ = false;
  memory_ = {};
  // The part is read piece by piece during parse(), so the archive has to stay open until then.
  if (!archive.open_part(name, part_, error)) return false;
  create(handler);
  return true;
}

void XmlStream::open_text(std::string_view text, std::string_view name, XmlHandler& handler) {
  name_ = std::string(name);
  from_memory_ = true;
  // Only the view is kept: the text must stay in place until parsing has ended.
  memory_ = text;
  create(handler);
}

void XmlStream::pause() {
  // XML_TRUE makes the stop resumable. Expat reports an error when a suspended parser is suspended
  // again, so a second pause() in the same batch does nothing.
  if (!suspended_) XML_StopParser(static_cast<XML_Parser>(parser_), XML_TRUE);
  suspended_ = true;
}

void XmlStream::refuse(std::string message) {
  // The first fault is the one reported. Expat may still deliver a callback after a stop, such as
  // the end of an empty element, and a fault raised there must not replace it.
  if (failed_) return;
  failed_ = true;
  error_ = "the part " + name_ + " " + std::move(message);
  XML_StopParser(static_cast<XML_Parser>(parser_), XML_FALSE);
}

void XmlStream::fail(std::string message) {
  if (failed_) return;
  failed_ = true;
  error_ = std::move(message);
  XML_StopParser(static_cast<XML_Parser>(parser_), XML_FALSE);
}

XmlStream::Status XmlStream::outcome(int status) {
  auto parser = static_cast<XML_Parser>(parser_);
  // Checked ahead of expat's status: a stop made by fail() or refuse() also comes back as
  // XML_STATUS_ERROR, and would otherwise be reported as malformed XML.
  if (failed_) return Status::failed;
  if (status == XML_STATUS_SUSPENDED) return Status::paused;
  if (status == XML_STATUS_ERROR) {
    failed_ = true;
    error_ = "the part " + name_ + " is not well-formed XML (line " +
             std::to_string(XML_GetCurrentLineNumber(parser)) +
             "): " + XML_ErrorString(XML_GetErrorCode(parser));
    return Status::failed;
  }
  XML_ParsingStatus parsing;
  XML_GetParsingStatus(parser, &parsing);
  if (parsing.finalBuffer == XML_TRUE) {
    at_end_ = true;
    return Status::done;
  }
  // The buffer was used up but was not the last. `suspended_` is still false here, which is how
  // parse() tells this from a real pause and feeds more.
  return Status::paused;
}

XmlStream::Status XmlStream::parse() {
  if (failed_) return Status::failed;
  if (at_end_) return Status::done;
  auto parser = static_cast<XML_Parser>(parser_);
  if (suspended_) {
    // Cleared before resuming, because callbacks run inside XML_ResumeParser and may pause again.
    // Input left over from the last batch is finished first; if that neither pauses nor ends the
    // part, control falls through to the loop.
    suspended_ = false;
    const Status status = outcome(XML_ResumeParser(parser));
    if (status != Status::paused || suspended_) return status;
  }
  for (;;) {
    Status status;
    if (from_memory_) {
      // The whole text goes in as one final buffer, so a later parse() finishes it through
      // XML_ResumeParser and does not feed it again.
      status = outcome(XML_Parse(parser, memory_.data(), static_cast<int>(memory_.size()), 1));
    } else {
      // Inflated straight into the parser's own buffer.
      void* room = XML_GetBuffer(parser, static_cast<int>(PIECE));
      if (room == nullptr) {
        failed_ = true;
        error_ = "the part " + name_ + " cannot be parsed: out of memory";
        return Status::failed;
      }
      const std::int64_t got = part_.read(static_cast<char*>(room), PIECE);
      if (got < 0) {
        failed_ = true;
        error_ = part_.error();
        return Status::failed;
      }
      // A read of 0 bytes marks the end of the part. It is passed on as an empty final buffer,
      // which lets expat report elements left open.
      status = outcome(XML_ParseBuffer(parser, static_cast<int>(got), got == 0 ? 1 : 0));
    }
    if (status != Status::paused || suspended_) return status;
  }
}

}  // namespace vantorell_workbook

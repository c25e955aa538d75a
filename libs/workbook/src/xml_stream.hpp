// xml_stream.hpp - one part's XML parsed as it inflates (expat), element by element, with no
// document type, entity or external reference ever taken in.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "zip_archive.hpp"

namespace vantorell_workbook {

// An element's attribute by local name (its namespace ignored); empty when absent.
class XmlAttributes {
 public:
  explicit XmlAttributes(const char** pairs) : pairs_(pairs) {}
  std::string_view get(std::string_view local_name) const;
  // The attribute of that local name whose namespace ends with `namespace_suffix`.
  std::string_view get(std::string_view local_name, std::string_view namespace_suffix) const;

 private:
  const char** pairs_;
};

// What a part's elements do. Names are local names; `known` says the element is in the
// SpreadsheetML, package or relationship namespaces (or none), so that extension elements of
// the same local name can be told apart.
class XmlHandler {
 public:
  virtual ~XmlHandler() = default;
  virtual void start(std::string_view name, bool known, const XmlAttributes& attributes) = 0;
  virtual void end(std::string_view name, bool known) = 0;
  virtual void text(std::string_view text) = 0;
};

// Feeds one part to a handler. The handler may pause() inside a callback; parse() then returns
// and the next parse() goes on from there.
class XmlStream {
 public:
  XmlStream() = default;
  XmlStream(const XmlStream&) = delete;
  XmlStream& operator=(const XmlStream&) = delete;
  ~XmlStream();

  // Starts on the part `name`; false with `error` set when it cannot be opened.
  bool open(const ZipArchive& archive, const std::string& name, XmlHandler& handler,
            std::string& error);
  // Starts on text held in memory.
  void open_text(std::string_view text, std::string_view name, XmlHandler& handler);

  enum class Status { paused, done, failed };
  // Parses on until the handler pauses, the part ends, or a fault (error() then says which,
  // with the line of the XML).
  Status parse();
  void pause();
  // Stops with a fault the handler found.
  void fail(std::string message);

  const std::string& error() const { return error_; }
  std::uint64_t inflated() const { return part_.inflated() + memory_.size(); }

 private:
  void create(XmlHandler& handler);
  Status outcome(int status);

  void* parser_ = nullptr;  // XML_Parser
  ZipPart part_;
  std::string_view memory_;
  bool from_memory_ = false;
  std::string name_;
  bool suspended_ = false;
  bool at_end_ = false;
  bool failed_ = false;
  std::string error_;

 public:
  // For the parser's callbacks.
  XmlHandler* handler_ = nullptr;
  void refuse(std::string message);
};

}  // namespace vantorell_workbook

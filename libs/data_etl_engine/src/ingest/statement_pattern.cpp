// statement_pattern.cpp - the statement-line pattern's Unicode classes spelt for PCRE2, and its
// compilation: interpreted at once, JIT-compiled once for long texts.
#include "ingest/statement_pattern.hpp"

namespace data_etl_engine::ingest::detail {

namespace {

constexpr std::string_view DIGIT_CLASS_CONTENTS = R"(\p{Nd})";
constexpr std::string_view WORD_CLASS_CONTENTS = R"(\p{L}\p{M}\p{Nd}\p{Pc})";

// The class contents an escape letter stands for, or empty when the escape is not one of ours.
std::string_view class_contents(char escape) {
  switch (escape) {
    case 'd':
      return DIGIT_CLASS_CONTENTS;
    case 's':
      return WHITE_SPACE_CLASS_CONTENTS;
    case 'w':
      return WORD_CLASS_CONTENTS;
    default:
      return {};
  }
}

}  // namespace

std::string spell_unicode_classes(std::string_view pattern) {
  std::string spelt;
  spelt.reserve(pattern.size() * 4);
  bool in_class = false;
  std::size_t i = 0;
  while (i < pattern.size()) {
    const char c = pattern[i];
    if (c == '\\' && i + 1 < pattern.size()) {
      const char escape = pattern[i + 1];
      if (escape == 'Q') {
        // Quoted text runs to "\E" (or the end) and stays literal, escapes and all.
        const std::size_t end = pattern.find("\\E", i + 2);
        const std::size_t stop = end == std::string_view::npos ? pattern.size() : end + 2;
        spelt.append(pattern.substr(i, stop - i));
        i = stop;
        continue;
      }
      const std::string_view contents = class_contents(escape);
      if (contents.empty()) {
        spelt.append(pattern.substr(i, 2));
      } else if (in_class) {
        spelt.append(contents);
      } else {
        spelt.push_back('[');
        spelt.append(contents);
        spelt.push_back(']');
      }
      i += 2;
      continue;
    }
    if (!in_class) {
      spelt.push_back(c);
      ++i;
      if (c == '[') {
        in_class = true;
        // A "^" and then a "]" at the very start of a class are literal members.
        if (i < pattern.size() && pattern[i] == '^') spelt.push_back(pattern[i++]);
        if (i < pattern.size() && pattern[i] == ']') spelt.push_back(pattern[i++]);
      }
      continue;
    }
    if (c == '[' && i + 1 < pattern.size() && pattern[i + 1] == ':') {
      // A POSIX class such as [:alpha:] keeps its own brackets.
      const std::size_t end = pattern.find(":]", i + 2);
      if (end != std::string_view::npos) {
        spelt.append(pattern.substr(i, end + 2 - i));
        i = end + 2;
        continue;
      }
    }
    if (c == ']') in_class = false;
    spelt.push_back(c);
    ++i;
  }
  return spelt;
}

CompiledCode compile_pattern(std::string_view pattern, Jit jit) {
  const std::string spelt = spell_unicode_classes(pattern);
  int error_code = 0;
  PCRE2_SIZE error_offset = 0;
  CompiledCode code(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(spelt.data()), spelt.size(),
                                  PCRE2_UTF | PCRE2_MATCH_INVALID_UTF, &error_code, &error_offset,
                                  nullptr));
  if (code && jit == Jit::compile) {
    // Without JIT support (or where executable memory is refused) the interpreter matches the
    // same way, only slower; so a failure here is not one.
    static_cast<void>(pcre2_jit_compile(code.get(), PCRE2_JIT_COMPLETE));
  }
  return code;
}

std::vector<std::uint8_t> serialize_code(const pcre2_code* code) {
  std::uint8_t* bytes = nullptr;
  PCRE2_SIZE size = 0;
  if (pcre2_serialize_encode(&code, 1, &bytes, &size, nullptr) != 1) return {};
  std::vector<std::uint8_t> serialized(bytes, bytes + size);
  pcre2_serialize_free(bytes);
  return serialized;
}

namespace {

CompiledCode decode_code(std::span<const std::uint8_t> serialized) {
  if (serialized.empty() || pcre2_serialize_get_number_of_codes(serialized.data()) != 1) {
    return nullptr;
  }
  pcre2_code* code = nullptr;
  if (pcre2_serialize_decode(&code, 1, serialized.data(), nullptr) != 1) return nullptr;
  return CompiledCode(code);
}

}  // namespace

CompiledPattern::CompiledPattern(std::string_view pattern, std::span<const std::uint8_t> serialized)
    : pattern_(pattern), code_(decode_code(serialized)) {
  if (!code_) code_ = compile_pattern(pattern, Jit::skip);
}

const pcre2_code* CompiledPattern::code_for(std::size_t text_size) const {
  if (text_size < JIT_TEXT_BYTES) return code_.get();
  std::call_once(jit_once_, [this] { jit_code_ = compile_pattern(pattern_, Jit::compile); });
  // Should the second compilation find no memory, the first code still serves.
  return jit_code_ ? jit_code_.get() : code_.get();
}

}  // namespace data_etl_engine::ingest::detail

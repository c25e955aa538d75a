// serialize_statement_pattern.cpp - a build step: compiles the statement-line matcher and writes
// its serialised code as a C++ source file, so that the library decodes it instead of compiling
// it at every run's start.
//   serialize_statement_pattern OUTPUT.cpp
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <vector>

#include "ingest/statement_pattern.hpp"

int main(int argc, char** argv) {
  using namespace data_etl_engine::ingest::detail;
  if (argc != 2) {
    std::fputs("usage: serialize_statement_pattern OUTPUT.cpp\n", stderr);
    return 2;
  }
  const CompiledCode code = compile_pattern(STATEMENT_LINE_MATCHER, Jit::skip);
  const std::vector<std::uint8_t> bytes =
      code ? serialize_code(code.get()) : std::vector<std::uint8_t>{};
  if (bytes.empty()) {
    std::fputs("serialize_statement_pattern: the statement-line matcher does not compile\n",
               stderr);
    return 1;
  }
  std::ofstream out(argv[1], std::ios::binary);
  out << "// Written by serialize_statement_pattern at build time; not edited by hand.\n"
         "#include \"ingest/statement_pattern.hpp\"\n\n"
         "namespace data_etl_engine::ingest::detail {\n\n"
         "namespace {\n\n"
         "alignas(8) constexpr std::uint8_t BYTES[] = {";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out << (i % 16 == 0 ? "\n   " : "") << ' ' << static_cast<unsigned>(bytes[i]) << ',';
  }
  out << "\n};\n\n"
         "}  // namespace\n\n"
         "const std::span<const std::uint8_t> SERIALIZED_STATEMENT_LINE_MATCHER(BYTES);\n\n"
         "}  // namespace data_etl_engine::ingest::detail\n";
  out.close();
  return out ? 0 : 1;
}

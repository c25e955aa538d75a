// empty_icu_data.cpp - an ICU common data package with no items, linked in place of ICU's own.
//
// The engines use only what ICU's common library carries compiled in: full case mapping and the
// character properties (general category, White_Space, Grapheme_Extend, Cased,
// Case_Ignorable). Nothing asks for a data item, so the 30 MB archive of locale, collation and
// conversion data would only make the executable larger. This defines the symbol that archive
// would, as a valid package whose table of contents is empty.
#include <cstddef>
#include <cstdint>

#include <unicode/udata.h>
#include <unicode/utypes.h>

namespace vantorell_icu {

// A common data package: a 32-byte header (its size, two magic bytes, the UDataInfo that names
// the format, padding) followed by an offset table of contents, here with no entries.
struct alignas(16) EmptyPackage {
  std::uint16_t header_size;
  std::uint8_t magic1;
  std::uint8_t magic2;
  UDataInfo info;
  char padding[8];
  std::uint32_t item_count;
  std::uint32_t unused[3];
};

static_assert(offsetof(EmptyPackage, item_count) == 32);

}  // namespace vantorell_icu

extern "C" U_EXPORT const vantorell_icu::EmptyPackage U_ICUDATA_ENTRY_POINT;
extern "C" U_EXPORT const vantorell_icu::EmptyPackage U_ICUDATA_ENTRY_POINT = {
    32,
    0xda,
    0x27,
    {sizeof(UDataInfo),
     0,
     U_IS_BIG_ENDIAN,
     U_CHARSET_FAMILY,
     sizeof(UChar),
     0,
     {'C', 'm', 'n', 'D'},  // an offset table of contents
     {1, 0, 0, 0},
     {0, 0, 0, 0}},
    {},
    0,
    {},
};

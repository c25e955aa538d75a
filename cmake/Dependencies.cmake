# The Debian libraries the program uses. Each becomes an imported target `vantorell::<name>`.
# With VANTORELL_STATIC_LINK the targets name the static archives, so the executable can be
# linked as one static executable: start-up is then one mapping of one file, with no dynamic
# loader, no relocation of shared libraries and no search for them.
find_package(CLI11 REQUIRED)

include(${CMAKE_CURRENT_LIST_DIR}/VantorellLibraries.cmake)
vantorell_declare_libraries()

# OpenSSL's SHA-256 is the reference the digest tests, the fuzz targets and the benchmark's
# result digests check against; the engines carry their own.
vantorell_library(crypto "libcrypto")

# The workbooks of vantorell-batch: expat and FreeXL have static archives; libzip and
# libxlsxwriter are shared objects only, so vantorell-batch links them dynamically and the Debian
# package depends on them.
vantorell_library(expat "expat")
vantorell_library(freexl "freexl")
vantorell_library(zip "libzip" SHARED)
vantorell_library(xlsxwriter "xlsxwriter" SHARED)

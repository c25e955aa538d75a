# Installs the build into a staging prefix, checks the man page, then builds and runs the
# example consumer against the staged package.
# Run as: cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DSTAGE=... -DPROGRAM=... -P install_test.cmake
file(REMOVE_RECURSE "${STAGE}")

function(run_step)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed: ${ARGN}\n${out}\n${err}")
  endif()
  set(step_output "${out}" PARENT_SCOPE)
endfunction()

run_step(${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${STAGE}/prefix")

foreach(installed IN ITEMS
    bin/vantorell-reconciler
    share/man/man1/vantorell-reconciler.1
    bin/vantorell-batch
    share/man/man1/vantorell-batch.1
    share/doc/vantorell-reconciler/copyright
    share/doc/vantorell-reconciler/LICENSE
    lib/cmake/vantorell-reconciler/vantorell-reconcilerConfig.cmake)
  if(NOT EXISTS "${STAGE}/prefix/${installed}")
    message(FATAL_ERROR "not installed: ${installed}")
  endif()
endforeach()

# The licence, named where Debian and CMake look for it.
file(READ "${STAGE}/prefix/share/doc/vantorell-reconciler/copyright" copyright)
file(READ "${STAGE}/prefix/lib/cmake/vantorell-reconciler/vantorell-reconcilerConfig.cmake" config)
if(NOT copyright MATCHES "\nLicense: Apache-2.0\n" OR NOT config MATCHES "_LICENSE \"Apache-2.0\"")
  message(FATAL_ERROR "the installed files do not name the licence Apache-2.0")
endif()

# The public headers, and nothing else: the shell and the internals stay behind.
file(GLOB_RECURSE headers RELATIVE "${STAGE}/prefix/include" "${STAGE}/prefix/include/*")
list(SORT headers)
set(expected_headers
  data_etl_engine/cleaner/foreign_key_anonymizer.hpp
  data_etl_engine/ingest/bank_pdf_transmuter.hpp
  data_etl_engine/table/delimited_reader.hpp
  data_etl_engine/table/table_format.hpp
  data_etl_engine/table/table_writer.hpp
  vantorell_reconciler/dpdp_synthetic_masker.hpp
  vantorell_reconciler/entity_resolution.hpp
  vantorell_reconciler/gst_itc_reconciler.hpp
  vantorell_reconciler/hash_join.hpp
  vantorell_reconciler/key_join.hpp
  vantorell_reconciler/vacuum.hpp
  vantorell_reconciler/xbrl_validator.hpp)
if(NOT headers STREQUAL expected_headers)
  message(FATAL_ERROR "installed headers:\n${headers}\nexpected:\n${expected_headers}")
endif()

# The man page names every subcommand that help lists, each once, and has the sections of its
# own: what the subcommands read, and the exit statuses.
file(READ "${STAGE}/prefix/share/man/man1/vantorell-reconciler.1" man_page)
run_step("${PROGRAM}" --help)
string(REGEX REPLACE ".*Subcommands:\n" "" listing "${step_output}")
string(REGEX MATCHALL "\n?  [a-z]+ " names "${listing}")
list(LENGTH names count)
if(count LESS 9)
  message(FATAL_ERROR "help lists only ${count} subcommands")
endif()
foreach(entry IN LISTS names)
  string(STRIP "${entry}" name)
  string(REGEX MATCHALL "\n(\\.B |\\\\fB)?${name}(\\\\fR)?\n" entries "${man_page}")
  list(LENGTH entries times)
  if(NOT times EQUAL 1)
    message(FATAL_ERROR "the man page lists ${name} ${times} times")
  endif()
endforeach()
foreach(text IN ITEMS ".SH \"EXIT STATUS\"" "sample data built into the program"
                      "accepted and never read")
  string(FIND "${man_page}" "${text}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the man page lacks: ${text}")
  endif()
endforeach()

# The second program's man page describes its subcommands, examples included.
file(READ "${STAGE}/prefix/share/man/man1/vantorell-batch.1" batch_man_page)
foreach(expected IN ITEMS ".B mask" "Example:")
  string(FIND "${batch_man_page}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "vantorell-batch's man page lacks ${expected}")
  endif()
endforeach()

run_step(${CMAKE_COMMAND} -S "${SOURCE_DIR}/examples/consumer" -B "${STAGE}/consumer" -G Ninja
         -DCMAKE_BUILD_TYPE=Release "-DCMAKE_PREFIX_PATH=${STAGE}/prefix")
run_step(${CMAKE_COMMAND} --build "${STAGE}/consumer")
run_step("${STAGE}/consumer/vantorell_consumer")
set(expected "itc: matched 1, eligible 9000.00, blocked 0.00
bank: 1 entry, credits 120000.50
bank: 12/11/2026 -> Amazon Marketplace / Office Supplies & Hardware
join: 1 row
dedup: GOLDEN_CUST_0001 opened by V1
")
if(NOT step_output STREQUAL expected)
  message(FATAL_ERROR "the consumer printed:\n${step_output}\nexpected:\n${expected}")
endif()
file(REMOVE_RECURSE "${STAGE}")

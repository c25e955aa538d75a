# Writes vantorell-batch's man page from its own help, so the two cannot drift apart.
# Run as: cmake -DPROGRAM=<executable> -DOUTPUT=<file.1> -P BatchManPage.cmake
execute_process(COMMAND "${PROGRAM}" --help OUTPUT_VARIABLE top_help RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --help failed")
endif()

# One section per subcommand, from `help SUBCOMMAND`, examples included.
string(REGEX REPLACE ".*Subcommands:\n" "" listing "${top_help}")
string(REGEX REPLACE "\n\n.*" "" listing "${listing}")
string(REGEX MATCHALL "(^|\n)  [a-z-]+ " names "${listing}")
set(include_text "[SUBCOMMANDS]\n")
foreach(entry IN LISTS names)
  string(STRIP "${entry}" name)
  if(name STREQUAL "help")
    continue()
  endif()
  execute_process(COMMAND "${PROGRAM}" help "${name}" OUTPUT_VARIABLE sub_help)
  string(REPLACE "\\" "\\e" sub_help "${sub_help}")
  string(REPLACE "\n" "\n.br\n" sub_help "${sub_help}")
  string(APPEND include_text ".TP\n.B ${name}\n${sub_help}\n")
endforeach()
string(APPEND include_text "[ENVIRONMENT]\n"
  ".TP\n.B VANTORELL_MASK_SALT\nThe secret salt of the pseudonyms of mask and mask-db; without it (or --salt-file) "
  "the public default applies, and a warning says so.\n")
file(WRITE "${OUTPUT}.include" "${include_text}")

execute_process(
  COMMAND help2man --no-info --section=1 --no-discard-stderr
          "--name=the reconciler's engines on your own files: join, dedup, mask, mask-db, itc, bank, vacuum, xbrl"
          "--include=${OUTPUT}.include" "--output=${OUTPUT}" "${PROGRAM}"
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "help2man failed")
endif()

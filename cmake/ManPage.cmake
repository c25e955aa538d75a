# Writes the man page from the program's own help, so the two cannot drift apart.
# Run as: cmake -DPROGRAM=<executable> -DOUTPUT=<file.1> -P ManPage.cmake
execute_process(COMMAND "${PROGRAM}" --help OUTPUT_VARIABLE top_help RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --help failed")
endif()

# One section per subcommand, from `help SUBCOMMAND`.
string(REGEX REPLACE ".*Subcommands:\n" "" listing "${top_help}")
string(REGEX MATCHALL "\n?  [a-z]+ " names "${listing}")
set(include_text "[SUBCOMMANDS]\n")
foreach(entry IN LISTS names)
  string(STRIP "${entry}" name)
  if(name STREQUAL "help")
    continue()
  endif()
  execute_process(COMMAND "${PROGRAM}" help "${name}" OUTPUT_VARIABLE sub_help)
  string(REPLACE "\n" "\n.br\n" sub_help "${sub_help}")
  string(APPEND include_text ".TP\n.B ${name}\n${sub_help}\n")
endforeach()
string(APPEND include_text "[ENVIRONMENT]\n"
  ".TP\n.B NO_COLOR\nSet to anything: no colour.\n"
  ".TP\n.B CLICOLOR\nSet to 0: no colour.\n"
  ".TP\n.B CLICOLOR_FORCE\nSet to anything but 0: colour even when the output is not a terminal.\n"
  ".TP\n.B VANTORELL_MASK_SALT\nThe salt of the dpdp pseudonyms; set your own.\n")
file(WRITE "${OUTPUT}.include" "${include_text}")

execute_process(
  COMMAND help2man --no-info --section=1 --no-discard-stderr
          "--name=GST ITC reconciliation, bank statement transmutation and DPDP masking"
          "--include=${OUTPUT}.include" "--output=${OUTPUT}" "${PROGRAM}"
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "help2man failed")
endif()

# Writes a program's man page from its own help, so the two cannot drift apart. Works for any
# program whose help has CLI11's layout: an "Options:" block, and a "Subcommands:" block whose
# names each answer `PROGRAM help NAME` with an "Options:" block of their own.
# Run as: cmake -DPROGRAM=<executable> -DOUTPUT=<file.1> -DSUMMARY=<one line for NAME>
#               [-DINCLUDE=<help2man include file>] -P ManPage.cmake
# INCLUDE holds the program's own sections in help2man's include format (a [>DESCRIPTION]
# addition, [EXIT STATUS], [ENVIRONMENT]); the generated SUBCOMMANDS section comes before them.

# Runs the program with the given arguments and returns its help text in `out`.
function(program_help out)
  execute_process(COMMAND "${PROGRAM}" ${ARGN} OUTPUT_VARIABLE text RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} ${ARGN} failed")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The lines of the block that follows `heading` (up to the next blank line), as a list.
function(help_block out text heading)
  set(lines "")
  if(text MATCHES "(^|\n)${heading}\n(.*)")
    string(REGEX REPLACE "\n\n.*" "" block "${CMAKE_MATCH_2}")
    string(REPLACE ";" "\\;" block "${block}")
    string(REPLACE "\n" ";" lines "${block}")
  endif()
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()

# Text made safe for roff: backslashes doubled, hyphens as minus signs.
function(roff out text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# One help line, "  -p,--path PATH=statement.txt    Description", as roff for a .TP paragraph:
# the flags in bold, the value name in italics, the default and the description below them.
function(option_entry out line)
  string(STRIP "${line}" line)
  string(REGEX MATCH "^([^ ]+)( ([A-Z_]+)(=([^ ]*))?)?( +(.*))?$" matched "${line}")
  string(REPLACE "," ";" flags "${CMAKE_MATCH_1}")
  set(value_name "${CMAKE_MATCH_3}")
  set(default "${CMAKE_MATCH_5}")
  set(description "${CMAKE_MATCH_7}")
  set(tag "")
  foreach(flag IN LISTS flags)
    roff(flag "${flag}")
    if(tag)
      string(APPEND tag ", ")
    endif()
    string(APPEND tag "\\fB${flag}\\fR")
  endforeach()
  if(value_name)
    string(APPEND tag " \\fI${value_name}\\fR")
  endif()
  roff(description "${description}")
  if(NOT "${default}" STREQUAL "")
    roff(default "${default}")
    string(STRIP "${description} Default: ${default}." description)
  endif()
  set(${out} ".TP\n${tag}\n${description}\n" PARENT_SCOPE)
endfunction()

program_help(top_help --help)

set(include_text "[=OPTIONS]\n")
help_block(options "${top_help}" "Options:")
foreach(line IN LISTS options)
  option_entry(entry "${line}")
  string(APPEND include_text "${entry}")
endforeach()

# Each subcommand once: its name and summary, then its own options but the help flag.
string(APPEND include_text "[SUBCOMMANDS]\n")
help_block(subcommands "${top_help}" "Subcommands:")
foreach(line IN LISTS subcommands)
  string(STRIP "${line}" line)
  string(REGEX MATCH "^([^ ]+) +(.*)$" matched "${line}")
  set(name "${CMAKE_MATCH_1}")
  roff(summary "${CMAKE_MATCH_2}")
  string(APPEND include_text ".TP\n\\fB${name}\\fR\n${summary}\n")
  program_help(sub_help help "${name}")
  help_block(sub_options "${sub_help}" "Options:")
  set(own "")
  foreach(option IN LISTS sub_options)
    if(NOT option MATCHES "^ *-h,--help ")
      option_entry(entry "${option}")
      string(APPEND own "${entry}")
    endif()
  endforeach()
  if(own)
    string(APPEND include_text ".RS\n${own}.RE\n")
  endif()
endforeach()

if(INCLUDE)
  file(READ "${INCLUDE}" own_sections)
  # Lines before the first section are the file's own comment.
  string(FIND "${own_sections}" "\n[" first)
  if(first GREATER_EQUAL 0)
    math(EXPR first "${first} + 1")
    string(SUBSTRING "${own_sections}" ${first} -1 own_sections)
  endif()
  string(APPEND include_text "${own_sections}")
endif()
file(WRITE "${OUTPUT}.include" "${include_text}")

execute_process(
  COMMAND help2man --no-info --section=1 --no-discard-stderr "--name=${SUMMARY}"
          "--include=${OUTPUT}.include" "--output=${OUTPUT}" "${PROGRAM}"
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "help2man failed")
endif()

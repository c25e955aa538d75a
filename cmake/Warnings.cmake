# The warning set every target of the project builds with.
add_library(vantorell_warnings INTERFACE)
target_compile_options(vantorell_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
  -Wnon-virtual-dtor -Wold-style-cast -Woverloaded-virtual)
if(VANTORELL_WARNINGS_AS_ERRORS)
  target_compile_options(vantorell_warnings INTERFACE -Werror)
endif()

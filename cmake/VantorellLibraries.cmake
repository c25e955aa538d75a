# The imported targets `vantorell::<name>` for the Debian libraries the engines use, shared by
# this build and by the installed CMake package (whose users need the same targets). With
# VANTORELL_STATIC_LINK they name the static archives.
find_package(PkgConfig REQUIRED)

# vantorell_library(<name> <pkg-config module> [SHARED]): an imported target for one pkg-config
# module; SHARED for a library Debian ships only as a shared object, linked so in every build.
function(vantorell_library name module)
  if(TARGET vantorell::${name})
    return()
  endif()
  pkg_check_modules(VANTORELL_PC_${name} REQUIRED QUIET ${module})
  set(prefix VANTORELL_PC_${name})
  set(static ${VANTORELL_STATIC_LINK})
  if("SHARED" IN_LIST ARGN)
    set(static OFF)
  endif()
  if(static)
    set(libraries ${${prefix}_STATIC_LIBRARIES})
    set(directories ${${prefix}_STATIC_LIBRARY_DIRS})
  else()
    set(libraries ${${prefix}_LIBRARIES})
    set(directories ${${prefix}_LIBRARY_DIRS})
  endif()
  set(paths "")
  foreach(library IN LISTS libraries)
    # The C and C++ runtime libraries are the toolchain's business.
    if(library MATCHES "^(c|m|dl|pthread|rt|atomic|stdc\\+\\+)$")
      list(APPEND paths ${library})
      continue()
    endif()
    if(static)
      set(names lib${library}.a)
    else()
      set(names ${library})
    endif()
    find_library(VANTORELL_LIB_${name}_${library} NAMES ${names} HINTS ${directories} REQUIRED)
    list(APPEND paths ${VANTORELL_LIB_${name}_${library}})
  endforeach()
  add_library(vantorell::${name} INTERFACE IMPORTED GLOBAL)
  target_include_directories(vantorell::${name} SYSTEM INTERFACE ${${prefix}_INCLUDE_DIRS})
  target_compile_options(vantorell::${name} INTERFACE ${${prefix}_CFLAGS_OTHER})
  target_link_libraries(vantorell::${name} INTERFACE ${paths})
endfunction()

macro(vantorell_declare_libraries)
  vantorell_library(icu "icu-uc")
  vantorell_library(pcre2 "libpcre2-8")
  # The hash index of the keyed join; Abseil seeds its hashing per process.
  vantorell_library(absl_flat_hash_map "absl_flat_hash_map")
  # The trigram sets of entity resolution, which its header shows its users.
  vantorell_library(absl_flat_hash_set "absl_flat_hash_set")
endmacro()

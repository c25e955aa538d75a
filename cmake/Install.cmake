# What `cmake --install` puts in place: the two executables and their man pages, the two
# libraries with their public headers, and a CMake package (`find_package(vantorell-reconciler)`)
# whose targets are vantorell::data_etl_engine and vantorell::vantorell_reconciler_core. `cpack -G DEB` packs
# the executables, the man pages and the copyright file.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(VANTORELL_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/vantorell-reconciler)

# The licence, Apache-2.0: the Debian package carries it as its copyright file, the development
# files as LICENSE beside it, and the CMake package names it.
set(VANTORELL_LICENSE Apache-2.0)
set(VANTORELL_COPYRIGHT "2026 Vantorell developers")
set(VANTORELL_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/vantorell-reconciler)
set(CPACK_PACKAGE_CONTACT "Vantorell developers <developers@vantorell.invalid>")
configure_file(${PROJECT_SOURCE_DIR}/cmake/copyright.in ${PROJECT_BINARY_DIR}/copyright @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/copyright DESTINATION ${VANTORELL_DOC_DIR} COMPONENT runtime)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${VANTORELL_DOC_DIR} COMPONENT development)

# The man page, made from the built program's help.
set(VANTORELL_MAN_PAGE ${PROJECT_BINARY_DIR}/man/vantorell-reconciler.1)
set(VANTORELL_MAN_INCLUDE ${PROJECT_SOURCE_DIR}/apps/vantorell_reconciler/vantorell-reconciler.h2m)
add_custom_command(
  OUTPUT ${VANTORELL_MAN_PAGE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
  COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:vantorell-reconciler>
          -DOUTPUT=${VANTORELL_MAN_PAGE}
          "-DSUMMARY=GST ITC reconciliation, bank statement transmutation and DPDP masking"
          -DINCLUDE=${VANTORELL_MAN_INCLUDE} -P ${PROJECT_SOURCE_DIR}/cmake/ManPage.cmake
  DEPENDS vantorell-reconciler ${PROJECT_SOURCE_DIR}/cmake/ManPage.cmake ${VANTORELL_MAN_INCLUDE}
  COMMENT "Writing the man page from the program's help"
  VERBATIM)
add_custom_target(vantorell_man_page ALL DEPENDS ${VANTORELL_MAN_PAGE})

install(TARGETS vantorell-reconciler RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
install(FILES ${VANTORELL_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)

# The second program, vantorell-batch, with its own man page, in the same package.
set(VANTORELL_BATCH_MAN_PAGE ${PROJECT_BINARY_DIR}/man/vantorell-batch.1)
add_custom_command(
  OUTPUT ${VANTORELL_BATCH_MAN_PAGE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
  COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:vantorell-batch>
          -DOUTPUT=${VANTORELL_BATCH_MAN_PAGE} -P ${PROJECT_SOURCE_DIR}/cmake/BatchManPage.cmake
  DEPENDS vantorell-batch ${PROJECT_SOURCE_DIR}/cmake/BatchManPage.cmake
  COMMENT "Writing vantorell-batch's man page from its help"
  VERBATIM)
add_custom_target(vantorell_batch_man_page ALL DEPENDS ${VANTORELL_BATCH_MAN_PAGE})
install(TARGETS vantorell-batch RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
install(FILES ${VANTORELL_BATCH_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)

# Libraries and headers: the two engine libraries with their public headers, named one by one;
# the text module's archive goes with them (the static libraries link it) but not its headers.
# The console and the shell are this project's own and are not installed.
target_include_directories(data_etl_engine PUBLIC $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
target_include_directories(vantorell_reconciler_core
  PUBLIC $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
install(TARGETS data_etl_engine vantorell_reconciler_core vantorell_text vantorell_warnings
  EXPORT vantorell-reconciler-targets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
set(VANTORELL_PUBLIC_HEADERS
  data_etl_engine/ingest/bank_pdf_transmuter.hpp
  data_etl_engine/cleaner/foreign_key_anonymizer.hpp
  data_etl_engine/table/table_format.hpp
  data_etl_engine/table/delimited_reader.hpp
  data_etl_engine/table/table_writer.hpp
  vantorell_reconciler/gst_itc_reconciler.hpp
  vantorell_reconciler/hash_join.hpp
  vantorell_reconciler/key_join.hpp
  vantorell_reconciler/entity_resolution.hpp
  vantorell_reconciler/dpdp_synthetic_masker.hpp
  vantorell_reconciler/xbrl_validator.hpp
  vantorell_reconciler/vacuum.hpp
)
foreach(header IN LISTS VANTORELL_PUBLIC_HEADERS)
  if(header MATCHES "^data_etl_engine/")
    set(root ${PROJECT_SOURCE_DIR}/libs/data_etl_engine/include)
  else()
    set(root ${PROJECT_SOURCE_DIR}/apps/vantorell_reconciler/include)
  endif()
  get_filename_component(folder ${header} DIRECTORY)
  install(FILES ${root}/${header}
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${folder} COMPONENT development)
endforeach()

install(EXPORT vantorell-reconciler-targets NAMESPACE vantorell::
  DESTINATION ${VANTORELL_PACKAGE_DIR} COMPONENT development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/vantorell-reconcilerConfig.cmake.in
  ${PROJECT_BINARY_DIR}/vantorell-reconcilerConfig.cmake
  INSTALL_DESTINATION ${VANTORELL_PACKAGE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/vantorell-reconcilerConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/vantorell-reconcilerConfig.cmake
  ${PROJECT_BINARY_DIR}/vantorell-reconcilerConfigVersion.cmake
  ${PROJECT_SOURCE_DIR}/cmake/VantorellLibraries.cmake
  DESTINATION ${VANTORELL_PACKAGE_DIR} COMPONENT development)

# The Debian package of the program.
set(CPACK_PACKAGE_NAME vantorell-reconciler)
set(CPACK_PACKAGE_VENDOR "Vantorell")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "GST ITC reconciliation, bank statement transmutation and DPDP masking for the console")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)  # computed from the executable itself
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME vantorell-reconciler)
set(CPACK_STRIP_FILES ON)
include(CPack)

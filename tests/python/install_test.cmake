# Installs the Python module into a staging prefix and imports it from there, and checks that the
# folder it goes to under a prefix of /usr/local is on the interpreter's own path, so that such an
# install imports without any setting.
# Run as: cmake -DBUILD_DIR=... -DSTAGE=... -DPYTHON=... -DMODULE_DIR=... -P install_test.cmake
file(REMOVE_RECURSE "${STAGE}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${STAGE}" --component python
                RESULT_VARIABLE status ERROR_VARIABLE err OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the install failed: ${err}")
endif()
file(GLOB installed RELATIVE "${STAGE}" "${STAGE}/${MODULE_DIR}/vantorell.*.so")
if(NOT installed)
  message(FATAL_ERROR "no module under ${MODULE_DIR}")
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env "PYTHONPATH=${STAGE}/${MODULE_DIR}" --
          "${PYTHON}" -c "import vantorell, sys; assert vantorell.__file__.startswith(sys.argv[1]); print(vantorell.mask_phone(['9811223344'])[0])" "${STAGE}"
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0 OR NOT out STREQUAL "+91-XXXXX-3344\n")
  message(FATAL_ERROR "the installed module does not import: ${out}${err}")
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env --unset=PYTHONPATH --
          "${PYTHON}" -c "import sys; sys.exit(0 if sys.argv[1] in sys.path else 1)" "/usr/local/${MODULE_DIR}"
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "/usr/local/${MODULE_DIR} is not on ${PYTHON}'s path")
endif()
file(REMOVE_RECURSE "${STAGE}")

# Install-time step: gives every installed program in PROGRAMS the show's
# archive back when stripping took it off. GLOWPACK is the built glowpack,
# ARCHIVE the stand-alone archive. A program that still carries an archive
# is left alone, so it never carries two.

foreach(program ${PROGRAMS})
  if(NOT EXISTS "${program}")
    message(FATAL_ERROR "${program} is not installed")
  endif()
  execute_process(COMMAND "${GLOWPACK}" list "${program}"
                  RESULT_VARIABLE carries OUTPUT_QUIET ERROR_QUIET)
  if(carries EQUAL 0)
    continue()
  endif()
  message(STATUS "Appending the show's archive again (stripped): ${program}")
  execute_process(COMMAND "${GLOWPACK}" append "${program}" "${ARCHIVE}"
                  RESULT_VARIABLE appended)
  execute_process(COMMAND "${GLOWPACK}" list "${program}"
                  RESULT_VARIABLE carries OUTPUT_QUIET ERROR_QUIET)
  if(NOT appended EQUAL 0 OR NOT carries EQUAL 0)
    message(FATAL_ERROR "Could not append ${ARCHIVE} to ${program}")
  endif()
endforeach()

# Runs in CPack after the packages' files are staged and before they are packed: signs every
# program with tksign, then checks each one as the service will, against the anchor the package
# installs, so that a package whose programs its own machines would refuse is never made.
include(${CPACK_ORVANTA_SIGNING})

file(GLOB_RECURSE staged LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/*")
set(programs)
set(anchor)
foreach(file IN LISTS staged)
  if(IS_SYMLINK ${file})
    continue()
  endif()
  if(file MATCHES "/usr/share/orvanta/trust/maker\\.pem$")
    set(anchor ${file})
  endif()
  file(READ ${file} magic LIMIT 4 HEX)
  if(magic STREQUAL "7f454c46")
    list(APPEND programs ${file})
  endif()
endforeach()
if(NOT programs OR NOT anchor)
  message(FATAL_ERROR "staged files without programs or trust anchor in ${CPACK_TEMPORARY_DIRECTORY}")
endif()

# A machine of its own for the check: nothing but the anchor in its trust folder.
set(check_root ${CPACK_TEMPORARY_DIRECTORY}/../signature-check-root)
file(REMOVE_RECURSE ${check_root})
file(MAKE_DIRECTORY ${check_root}/etc/orvanta/trust)
file(COPY_FILE ${anchor} ${check_root}/etc/orvanta/trust/maker.pem)

foreach(program IN LISTS programs)
  # The compiler's version strings are no part of a program (Debian's strip takes them out too);
  # they go before the signature is made over the bytes.
  execute_process(COMMAND objcopy --remove-section=.comment ${program}
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "cannot remove the .comment section of ${program}:\n${output}")
  endif()
  execute_process(COMMAND ${tksign} sign --cert ${signing_cert} --key ${signing_key} ${program}
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "cannot sign ${program}:\n${output}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E env ORVANTA_SYSROOT=${check_root}
                          ${tksign} verify ${program}
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "the package's anchor does not trust ${program}:\n${output}")
  endif()
endforeach()
file(REMOVE_RECURSE ${check_root})
list(LENGTH programs count)
message(STATUS "Signed and verified ${count} programs")

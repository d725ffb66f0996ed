# Run by CPack on the packages it has made: repairs the -dbgsym one.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(package MATCHES "\\.ddeb$")
    execute_process(COMMAND bash ${CPACK_TARNWICK_SOURCE_DIR}/packaging/repair-dbgsym.sh ${package}
      COMMAND_ERROR_IS_FATAL ANY)
  endif()
endforeach()

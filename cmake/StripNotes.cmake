# Run by CPack on the staged files, before it splits off the debug symbols:
# drops the compilers' version strings, as Debian's own strip step does.
execute_process(
  COMMAND objcopy --remove-section=.comment --remove-section=.note
          "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/bin/tarnwick"
  COMMAND_ERROR_IS_FATAL ANY)

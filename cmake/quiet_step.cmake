# A build step whose tool talks when nothing is wrong (pyftsubset warns about the font's old
# timestamps): runs COMMAND, its words separated by "|", and shows what it said only when it
# fails.
#   cmake "-DCOMMAND=tool|arg|..." -P quiet_step.cmake
string(REPLACE "|" ";" command "${COMMAND}")
execute_process(COMMAND ${command} RESULT_VARIABLE failed OUTPUT_VARIABLE said ERROR_VARIABLE said)
if(failed)
  message("${said}")
  list(GET command 0 tool)
  message(FATAL_ERROR "${tool} failed (${failed}); its output is above")
endif()

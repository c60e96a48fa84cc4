# Runs the race probe in one mode with the TSAN_OPTIONS of the environment
# and checks what the sanitizer said. The options must name the project's
# suppressions file: the point is that those suppressions let the race show.
set(named "")
if("$ENV{TSAN_OPTIONS}" MATCHES "suppressions=([^ :]+)")
  get_filename_component(named "${CMAKE_MATCH_1}" REALPATH)
endif()
get_filename_component(ours "${SUPPRESSIONS}" REALPATH)
if(NOT named STREQUAL ours)
  message(FATAL_ERROR "TSAN_OPTIONS must name suppressions=${SUPPRESSIONS} (as CI does), it is: '$ENV{TSAN_OPTIONS}'")
endif()
# Reports must reach this script, not a log file.
execute_process(COMMAND ${CMAKE_COMMAND} -E env "TSAN_OPTIONS=$ENV{TSAN_OPTIONS} log_path=stderr exitcode=66"
                        ${PROBE} ${MODE}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
message("${out}")
# One list item per report: the reports are framed by lines of "=".
string(REPLACE ";" "," blocks "${out}")
string(REPLACE "==================" ";" blocks "${blocks}")
set(reported FALSE)
foreach(block IN LISTS blocks)
  if(block MATCHES "WARNING: ThreadSanitizer: data race" AND block MATCHES "#[0-9]+ tsanProbeTouch")
    set(reported TRUE)
  endif()
endforeach()
if(EXPECT STREQUAL "race")
  if(NOT rc EQUAL 66 OR NOT reported)
    message(FATAL_ERROR "the deliberate race in mode ${MODE} was not reported (exit ${rc})")
  endif()
else()
  if(NOT rc EQUAL 0 OR out MATCHES "WARNING: ThreadSanitizer")
    message(FATAL_ERROR "the ordered run was reported (exit ${rc})")
  endif()
endif()

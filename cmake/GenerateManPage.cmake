# Run at build time (cmake -P): makes the manual page of PROGRAM with help2man from the
# program's own help and the additions in INCLUDE, as OUTPUT (roff) and OUTPUT.gz.
# Variables: HELP2MAN, PROGRAM, NAME (the page's one-line description), INCLUDE, OUTPUT, and
# SECTIONS_SCRIPT (optional: writes more additions from the program's help).
set(includes --include "${INCLUDE}")
if(SECTIONS_SCRIPT)
    execute_process(COMMAND sh "${SECTIONS_SCRIPT}" "${PROGRAM}"
                    OUTPUT_FILE "${OUTPUT}.h2m" RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${SECTIONS_SCRIPT} failed on ${PROGRAM}")
    endif()
    list(APPEND includes --include "${OUTPUT}.h2m")
endif()
# The windows answer --help without a display; none is needed here.
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY
                        "${HELP2MAN}" --no-info --name=${NAME} ${includes}
                        --output=${OUTPUT}.new "${PROGRAM}"
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "help2man failed on ${PROGRAM}")
endif()
file(READ "${OUTPUT}.new" page)
# CLI11 writes "-h,--help"; help2man would set only the first name in bold.
string(REPLACE "\\fB\\-h\\fR,\\-\\-help" "\\fB\\-h\\fR, \\fB\\-\\-help\\fR" page "${page}")
file(WRITE "${OUTPUT}" "${page}")
file(REMOVE "${OUTPUT}.new")
execute_process(COMMAND gzip -9nc "${OUTPUT}" OUTPUT_FILE "${OUTPUT}.gz" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "gzip failed on ${OUTPUT}")
endif()

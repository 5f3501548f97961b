# Run at build time (cmake -P) once tarvel-cli is built: asks the program for its version,
# so that the desktop metadata and the package carry exactly the text that --version prints,
# and writes the files that carry it into OUTPUT_DIR:
#   version.txt            the version alone (read by cpack)
#   APP_ID.metainfo.xml    the AppStream metadata with this release
#   changelog.gz           the package's change log entry for this release
# Variables: CLI, SOURCE_DIR, OUTPUT_DIR, APP_ID, HOMEPAGE, BUILD_DATE_ISO, MAINTAINER.
execute_process(COMMAND "${CLI}" --version OUTPUT_VARIABLE TARVEL_VERSION
                RESULT_VARIABLE result OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT result EQUAL 0 OR NOT TARVEL_VERSION MATCHES "^[0-9]+\\.[0-9]+$")
    message(FATAL_ERROR "${CLI} --version gave '${TARVEL_VERSION}' (status ${result})")
endif()

file(WRITE "${OUTPUT_DIR}/version.txt.new" "${TARVEL_VERSION}\n")
file(COPY_FILE "${OUTPUT_DIR}/version.txt.new" "${OUTPUT_DIR}/version.txt" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT_DIR}/version.txt.new")

set(TARVEL_APP_ID "${APP_ID}")
set(TARVEL_HOMEPAGE "${HOMEPAGE}")
set(TARVEL_BUILD_DATE_ISO "${BUILD_DATE_ISO}")
configure_file("${SOURCE_DIR}/data/tarvel.metainfo.xml.in"
               "${OUTPUT_DIR}/${APP_ID}.metainfo.xml" @ONLY)

# The change log in Debian's format; its time is the build date's midnight, UTC.
string(REGEX MATCH "^([0-9]+)-([0-9]+)-([0-9]+)$" date "${BUILD_DATE_ISO}")
set(year ${CMAKE_MATCH_1})
set(month ${CMAKE_MATCH_2})
set(day ${CMAKE_MATCH_3})
set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
math(EXPR monthIndex "${month} - 1")
list(GET months ${monthIndex} monthName)
# Zeller's congruence for the day of the week.
set(m ${month})
set(y ${year})
if(m LESS 3)
    math(EXPR m "${m} + 12")
    math(EXPR y "${y} - 1")
endif()
math(EXPR h "(${day} + (13 * (${m} + 1)) / 5 + ${y} + ${y} / 4 - ${y} / 100 + ${y} / 400) % 7")
set(weekdays Sat Sun Mon Tue Wed Thu Fri)
list(GET weekdays ${h} weekday)
file(WRITE "${OUTPUT_DIR}/changelog"
     "tarvel (${TARVEL_VERSION}) unstable; urgency=medium\n\n"
     "  * Built on ${BUILD_DATE_ISO}.\n\n"
     " -- ${MAINTAINER}  ${weekday}, ${day} ${monthName} ${year} 00:00:00 +0000\n")
execute_process(COMMAND gzip -9nf "${OUTPUT_DIR}/changelog" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "gzip failed on ${OUTPUT_DIR}/changelog")
endif()

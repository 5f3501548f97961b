# The build date, chosen once when the tree is configured. The version text of both programs
# is derived from it (VersionText), and the desktop metadata and the package take theirs from
# the built program, so all of them agree. string(TIMESTAMP) honours SOURCE_DATE_EPOCH, which
# makes a rebuild of the same sources reproducible.
string(TIMESTAMP TARVEL_BUILD_DAY "%d" UTC)
string(TIMESTAMP TARVEL_BUILD_MONTH_YEAR "%b|%Y" UTC)
string(REPLACE "|" ";" TARVEL_BUILD_MONTH_YEAR "${TARVEL_BUILD_MONTH_YEAR}")
list(GET TARVEL_BUILD_MONTH_YEAR 0 _tarvel_month)
list(GET TARVEL_BUILD_MONTH_YEAR 1 _tarvel_year)
# __DATE__'s form: the day padded with a space, not a zero.
string(REGEX REPLACE "^0" " " TARVEL_BUILD_DAY "${TARVEL_BUILD_DAY}")
set(TARVEL_BUILD_DATE "${_tarvel_month} ${TARVEL_BUILD_DAY} ${_tarvel_year}")
string(TIMESTAMP TARVEL_BUILD_DATE_ISO "%Y-%m-%d" UTC)
unset(_tarvel_month)
unset(_tarvel_year)

set_property(SOURCE ${CMAKE_SOURCE_DIR}/src/base/build_date.cpp APPEND PROPERTY
             COMPILE_DEFINITIONS "TARVEL_BUILD_DATE=\"${TARVEL_BUILD_DATE}\"")

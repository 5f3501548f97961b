# What `cmake --install` puts where: the two programs in bin, and beside them the data of the
# freedesktop.org conventions (desktop entry, AppStream metadata, icons), the manual pages and
# the bash completion. Nothing else: the layers' static libraries, the test programs and the
# headers stay in the build tree. CMAKE_INSTALL_PREFIX and DESTDIR are honoured.
include(GNUInstallDirs)

set(TARVEL_APP_ID "example.tarvel.Tarvel" CACHE STRING
    "Reverse-DNS id of the desktop entry and the AppStream metadata")
set(TARVEL_HOMEPAGE "https://tarvel.example/" CACHE STRING
    "Home page (with a trailing slash); the AppStream screenshot is looked for below it")
set(TARVEL_MAINTAINER "Tarvel developers <maintainers@tarvel.example>" CACHE STRING
    "Maintainer of the Debian package, Name <address>")
set(TARVEL_MANPAGES AUTO CACHE STRING
    "Make the manual pages with help2man: ON, OFF or AUTO (when help2man is found)")
set_property(CACHE TARVEL_MANPAGES PROPERTY STRINGS AUTO ON OFF)

set(TARVEL_DATA_DIR ${CMAKE_BINARY_DIR}/data)
set(tarvel_docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc/tarvel)
file(MAKE_DIRECTORY ${TARVEL_DATA_DIR})

install(TARGETS tarvel-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# bash-completion looks in $XDG_DATA_DIRS/bash-completion/completions, /usr/local/share too.
install(FILES ${CMAKE_SOURCE_DIR}/data/completion/tarvel-cli
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions)
install(FILES ${CMAKE_SOURCE_DIR}/data/copyright DESTINATION ${tarvel_docdir})

# The files that carry the version, from the built tarvel-cli (cmake/GenerateVersioned.cmake).
set(tarvel_versioned ${TARVEL_DATA_DIR}/version.txt
    ${TARVEL_DATA_DIR}/${TARVEL_APP_ID}.metainfo.xml ${TARVEL_DATA_DIR}/changelog.gz)
add_custom_command(
    OUTPUT ${tarvel_versioned}
    COMMAND ${CMAKE_COMMAND} -DCLI=$<TARGET_FILE:tarvel-cli> -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
            -DOUTPUT_DIR=${TARVEL_DATA_DIR} -DAPP_ID=${TARVEL_APP_ID}
            -DHOMEPAGE=${TARVEL_HOMEPAGE} -DBUILD_DATE_ISO=${TARVEL_BUILD_DATE_ISO}
            -DMAINTAINER=${TARVEL_MAINTAINER}
            -P ${CMAKE_SOURCE_DIR}/cmake/GenerateVersioned.cmake
    DEPENDS tarvel-cli ${CMAKE_SOURCE_DIR}/cmake/GenerateVersioned.cmake
            ${CMAKE_SOURCE_DIR}/data/tarvel.metainfo.xml.in
    VERBATIM)
add_custom_target(tarvel_versioned_data ALL DEPENDS ${tarvel_versioned})
install(FILES ${TARVEL_DATA_DIR}/changelog.gz DESTINATION ${tarvel_docdir})

if(TARGET tarvel)
    install(TARGETS tarvel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    configure_file(${CMAKE_SOURCE_DIR}/data/tarvel.desktop
                   ${TARVEL_DATA_DIR}/${TARVEL_APP_ID}.desktop COPYONLY)
    install(FILES ${TARVEL_DATA_DIR}/${TARVEL_APP_ID}.desktop
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/applications)
    install(FILES ${TARVEL_DATA_DIR}/${TARVEL_APP_ID}.metainfo.xml
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/metainfo)
    set(tarvel_icons ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor)
    install(FILES ${CMAKE_SOURCE_DIR}/data/icons/tarvel.svg DESTINATION ${tarvel_icons}/scalable/apps)
    foreach(size 16 22 24 32 48 64 128 256 512)
        install(FILES ${CMAKE_SOURCE_DIR}/data/icons/${size}x${size}/tarvel.png
                DESTINATION ${tarvel_icons}/${size}x${size}/apps)
    endforeach()
endif()

# The manual pages, from the programs' own help.
find_program(TARVEL_HELP2MAN help2man)
if(TARVEL_MANPAGES STREQUAL "AUTO")
    set(tarvel_man ${TARVEL_HELP2MAN})
elseif(TARVEL_MANPAGES)
    if(NOT TARVEL_HELP2MAN)
        message(FATAL_ERROR "TARVEL_MANPAGES is on, but help2man is missing (Debian package help2man)")
    endif()
    set(tarvel_man ON)
else()
    set(tarvel_man OFF)
endif()
set(TARVEL_MAN_PAGES)
if(NOT tarvel_man)
    message(STATUS "Manual pages: off (TARVEL_MANPAGES=${TARVEL_MANPAGES}; needs help2man)")
endif()
if(tarvel_man)
    function(tarvel_man_page program name)
        set(page ${TARVEL_DATA_DIR}/${program}.1)
        set(include ${CMAKE_SOURCE_DIR}/data/man/${program}.h2m)
        add_custom_command(
            OUTPUT ${page} ${page}.gz
            COMMAND ${CMAKE_COMMAND} -DHELP2MAN=${TARVEL_HELP2MAN} -DPROGRAM=$<TARGET_FILE:${program}>
                    -DNAME=${name} -DINCLUDE=${include} -DOUTPUT=${page} ${ARGN}
                    -P ${CMAKE_SOURCE_DIR}/cmake/GenerateManPage.cmake
            DEPENDS ${program} ${include} ${CMAKE_SOURCE_DIR}/cmake/GenerateManPage.cmake
                    ${CMAKE_SOURCE_DIR}/data/man/cli-sections.sh
            VERBATIM)
        install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
        set(TARVEL_MAN_PAGES ${TARVEL_MAN_PAGES} ${page} PARENT_SCOPE)
    endfunction()
    tarvel_man_page(tarvel-cli "card operations of Tarvel without windows"
                    -DSECTIONS_SCRIPT=${CMAKE_SOURCE_DIR}/data/man/cli-sections.sh)
    if(TARGET tarvel)
        tarvel_man_page(tarvel "the windows of Tarvel, companion of a recorder's SD cards")
    endif()
    add_custom_target(tarvel_man_pages ALL DEPENDS ${TARVEL_MAN_PAGES})
endif()

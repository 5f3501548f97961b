# The Debian package, made by CPack from the install rules: `cpack -G DEB` in the build folder
# once the tree is built (scripts/package.sh does both). Its version is the text that
# `tarvel-cli --version` prints (data/version.txt in the build folder, read when cpack runs);
# dpkg-shlibdeps computes the libraries it depends on.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarvel)
set(CPACK_PACKAGE_VENDOR "Tarvel developers")
set(CPACK_PACKAGE_CONTACT "${TARVEL_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "companion of a portable recorder's SD cards")
# CPack puts the summary above this text and indents it; an empty line parts paragraphs.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Tarvel reads and prepares the SD cards of a portable audio/video recorder:
it shows a card's state, marks out its recording area, clears and recovers
recordings, edits the recording settings, lists the recordings, previews
their key frames and converts them into MP4 files with an integrity tag.

tarvel-cli offers every card operation without windows.")
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${TARVEL_HOMEPAGE}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Programs that Tarvel starts: mkfs.fat to format a card; UDisks2 opens the cards the user
# may not open and formats them; xdg-open shows a folder of converted movies.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "dosfstools")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "udisks2, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "gnome-disk-utility")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)

configure_file(${CMAKE_SOURCE_DIR}/cmake/CPackVersion.cmake.in
               ${CMAKE_BINARY_DIR}/CPackVersion.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/CPackVersion.cmake)
include(CPack)

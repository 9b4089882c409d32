# What ships beside the programs, and the package itself:
#   Linux:   pelmora_<version>_<arch>.deb, by CPack's DEB generator, with the
#            install layout of cmake/Install.cmake, a machine-readable
#            copyright file and a changelog in /usr/share/doc/pelmora;
#   Windows: pelmora-<version>-win64-setup.exe, by CPack's NSIS generator
#            (Debian's nsis), which installs under Program Files with a
#            Start menu entry and an uninstaller in "Apps & features"; and
#            pelmora-<version>-win64.zip, by CPack's ZIP generator, the same
#            files to unpack anywhere. Both hold README.txt and LICENSE.txt
#            (CRLF, for Notepad).
# scripts/package runs CPack for all three.
set(PELMORA_MAINTAINER "pelmora developers <pelmora@example.org>"
    CACHE STRING "The package's maintainer, as Debian writes one: Name <address>")
set(PELMORA_HOMEPAGE "https://pelmora.example.org"
    CACHE STRING "The project's home page, for the package")

set(packaging ${PROJECT_SOURCE_DIR}/packaging)
set(generated ${PROJECT_BINARY_DIR}/packaging)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)

if(WIN32)
  # Text for Windows: CRLF line ends.
  function(pelmora_crlf input output)
    file(READ ${input} text)
    string(REPLACE "\r\n" "\n" text "${text}")
    string(REPLACE "\n" "\r\n" text "${text}")
    file(WRITE ${output} "${text}")
  endfunction()
  configure_file(${packaging}/README-windows.txt.in ${generated}/README.lf.txt @ONLY)
  pelmora_crlf(${generated}/README.lf.txt ${generated}/README.txt)
  pelmora_crlf(${PROJECT_SOURCE_DIR}/LICENSE ${generated}/LICENSE.txt)
  install(FILES ${generated}/README.txt ${generated}/LICENSE.txt DESTINATION .)
else()
  # Debian's machine-readable copyright file, with the license text of
  # LICENSE (Debian calls the MIT license "Expat"): each line indented, an
  # empty one written as " .".
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
  string(REGEX REPLACE "^MIT License\n\n" "" license "${license}")
  string(REGEX REPLACE "\n+$" "" license "${license}")
  string(REPLACE "\n\n" "\n.\n" license "${license}")
  string(REPLACE "\n" "\n " license " ${license}")
  file(WRITE ${generated}/copyright
       "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
       "Upstream-Name: pelmora\n"
       "Source: ${PELMORA_HOMEPAGE}\n"
       "\n"
       "Files: *\n"
       "Copyright: 2026 the pelmora developers\n"
       "License: Expat\n"
       "${license}\n")
  configure_file(${packaging}/changelog.in ${generated}/changelog @ONLY)
  add_custom_command(OUTPUT ${generated}/changelog.gz
                     COMMAND gzip -9n -c ${generated}/changelog > ${generated}/changelog.gz
                     DEPENDS ${generated}/changelog
                     COMMENT "Compressing the changelog")
  add_custom_target(changelog ALL DEPENDS ${generated}/changelog.gz)
  install(FILES ${generated}/copyright ${generated}/changelog.gz
          DESTINATION ${PELMORA_INSTALL_DOCDIR})
endif()

set(CPACK_PACKAGE_NAME pelmora)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the pelmora developers")
set(CPACK_PACKAGE_CONTACT "${PELMORA_MAINTAINER}")
set(CPACK_PACKAGE_HOMEPAGE_URL "${PELMORA_HOMEPAGE}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "model data backup and firmware update for a radio transmitter")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CHECKSUM SHA256)
set(CPACK_OUTPUT_FILE_PREFIX ${PROJECT_BINARY_DIR}/package)
# Values reach the generators as written here (NSIS code has backslashes).
set(CPACK_VERBATIM_VARIABLES ON)

if(WIN32)
  set(CPACK_GENERATOR ZIP NSIS)
  # The installer is the zip's name with "-setup" (cpack-options.cmake).
  set(CPACK_PACKAGE_FILE_NAME pelmora-${PROJECT_VERSION}-win64)
  set(CPACK_PROJECT_CONFIG_FILE ${packaging}/cpack-options.cmake)

  # The installer: per machine (it asks for elevation), into
  # Program Files\pelmora, with the uninstall entry under that one name
  # whatever the version, so that a newer installer finds the older one and
  # replaces it. The script is ours, packaging/NSIS.template.in, which says
  # what it does beyond copying the files; CPack fills in the file lists and
  # the values below.
  list(PREPEND CMAKE_MODULE_PATH ${packaging})
  set(CPACK_PACKAGE_INSTALL_DIRECTORY pelmora)
  set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY pelmora)
  set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
  # The wizard's title and welcome page, "pelmora 1.0.0.1 Setup", and its
  # branding line; "Apps & features" shows the name and the version apart.
  set(CPACK_NSIS_PACKAGE_NAME "pelmora ${PROJECT_VERSION}")
  set(CPACK_NSIS_DISPLAY_NAME pelmora)
  set(CPACK_NSIS_MUI_ICON ${PROJECT_SOURCE_DIR}/app/res/pelmora.ico)
  set(CPACK_NSIS_MUI_UNIICON ${PROJECT_SOURCE_DIR}/app/res/pelmora.ico)
  set(CPACK_NSIS_INSTALLED_ICON_NAME pelmora.exe)
  set(CPACK_PELMORA_RUNNING_MUTEX ${PELMORA_RUNNING_MUTEX})
  # No contact or home page in the uninstall entry: the project has neither
  # an address nor a site of its own yet, and a placeholder there would send
  # a user nowhere.
  # The license page shows the text with Windows line ends.
  set(CPACK_RESOURCE_FILE_LICENSE ${generated}/LICENSE.txt)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${PELMORA_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${PELMORA_HOMEPAGE}")
  # The summary line comes from CPACK_PACKAGE_DESCRIPTION_SUMMARY.
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "pelmora moves data between a PC and a radio transmitter (the TX) over a
serial port, such as a USB-serial cable: it backs up the TX's model data to
a file, restores such a file into the TX, and writes new firmware from a
Motorola S-record file.
.
The package holds the window (pelmora), the same operations from a terminal
with a read-back verify, a backup before writing and a trace of the line
(pelmora-cli), and a stand-in TX on a pseudo-terminal for trying it all
without hardware (pelmora-sim).")
  # The libraries the programs link, as dpkg-shlibdeps finds them.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The About box's Japanese text needs a font that has it.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS fonts-ipafont-gothic)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
  # Stripped as Debian strips: CPack's own stripping leaves the notes in.
  set(CPACK_STRIP_FILES OFF)
  set(CPACK_PRE_BUILD_SCRIPTS ${packaging}/strip.cmake)

  # What software centres show (AppStream), from what the other places
  # already say: the desktop entry's name, comment and categories, the
  # package description's paragraphs, the changelog's release.
  if(PELMORA_BUILD_GUI)
    set(desktop ${PROJECT_SOURCE_DIR}/app/res/pelmora.desktop)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${desktop} ${packaging}/changelog.in)
    file(READ ${desktop} entry)
    foreach(key Name Comment Categories)
      if(NOT entry MATCHES "\n${key}=([^\n]*)")
        message(FATAL_ERROR "no ${key} in ${desktop}")
      endif()
      string(TOUPPER ${key} upper)
      set(PELMORA_DESKTOP_${upper} "${CMAKE_MATCH_1}")
    endforeach()
    set(PELMORA_METAINFO_CATEGORIES "")
    foreach(category IN LISTS PELMORA_DESKTOP_CATEGORIES)
      if(category)
        string(APPEND PELMORA_METAINFO_CATEGORIES "\n    <category>${category}</category>")
      endif()
    endforeach()
    # Debian's paragraphs are parted by a line with a dot.
    string(REPLACE "&" "&amp;" text "${CPACK_DEBIAN_PACKAGE_DESCRIPTION}")
    string(REPLACE "<" "&lt;" text "${text}")
    string(REPLACE ">" "&gt;" text "${text}")
    string(REPLACE "\n.\n" "</p>@paragraph@" text "${text}")
    string(REPLACE "\n" "\n      " text "${text}")
    string(REPLACE "@paragraph@" "\n    <p>" text "${text}")
    set(PELMORA_METAINFO_DESCRIPTION "    <p>${text}</p>")
    # The release date from the changelog's last line: "Wed, 16 Dec 2026 ...".
    file(STRINGS ${packaging}/changelog.in trailer REGEX "^ -- ")
    list(GET trailer 0 trailer)
    if(NOT trailer MATCHES ", ([0-9][0-9]?) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
      message(FATAL_ERROR "no date in the changelog's trailer: ${trailer}")
    endif()
    set(day ${CMAKE_MATCH_1})
    set(year ${CMAKE_MATCH_3})
    set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
    list(FIND months ${CMAKE_MATCH_2} month)
    math(EXPR month "${month} + 1")
    foreach(part day month)
      if(${part} LESS 10)
        set(${part} 0${${part}})
      endif()
    endforeach()
    set(PELMORA_RELEASE_DATE ${year}-${month}-${day})
    configure_file(${packaging}/metainfo.xml.in ${generated}/${PELMORA_APP_ID}.metainfo.xml @ONLY)
    install(FILES ${generated}/${PELMORA_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  endif()
endif()

include(CPack)

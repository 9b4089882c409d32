# Where `cmake --install` puts things, and the helpers the folders' install
# rules share. On Linux the layout is the usual one (GNUInstallDirs: bin/,
# share/applications, share/icons/hicolor, share/man/man1, share/doc/pelmora),
# so a distribution can package it as it is; the Debian package is that
# layout (cmake/Package.cmake). On Windows everything sits at the top of the
# zip, beside the programs.
include(GNUInstallDirs)

if(WIN32)
  set(PELMORA_INSTALL_BINDIR .)
  set(PELMORA_INSTALL_DOCDIR .)
  # The mutex that pelmora.exe and pelmora-cli.exe hold while they run
  # (platform/running.h), which the installer and the uninstaller look for
  # (packaging/NSIS.template.in): its one spelling.
  set(PELMORA_RUNNING_MUTEX pelmora-running)
else()
  set(PELMORA_INSTALL_BINDIR ${CMAKE_INSTALL_BINDIR})
  set(PELMORA_INSTALL_DOCDIR ${CMAKE_INSTALL_DOCDIR})
endif()

# The window's id on the desktop, in reverse-DNS form under the home page's
# domain: the desktop entry is installed as <id>.desktop and the software
# centres' metadata as <id>.metainfo.xml (cmake/Package.cmake).
set(PELMORA_APP_ID org.example.pelmora)

# pelmora_install_man(<folder>/<page>.1): the page gzipped at build time
# (as Debian and most distributions ship them) and installed to man1.
# Nothing on Windows, which has no man.
function(pelmora_install_man page)
  if(WIN32)
    return()
  endif()
  get_filename_component(name ${page} NAME)
  set(source ${CMAKE_CURRENT_SOURCE_DIR}/${name})
  set(packed ${CMAKE_CURRENT_BINARY_DIR}/${name}.gz)
  add_custom_command(OUTPUT ${packed}
                     COMMAND gzip -9n -c ${source} > ${packed}
                     DEPENDS ${source}
                     COMMENT "Compressing ${name}")
  add_custom_target(man_${name} ALL DEPENDS ${packed})
  install(FILES ${packed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()

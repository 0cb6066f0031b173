# Installing a program: the executable into bin and, in a native build, its manual page, made
# from its --help and --version by help2man with the sections of an include file, compressed
# with gzip -9n (no name or time inside) into share/man/man1. A cross build cannot run its
# programs, and makes no manual pages.
include(GNUInstallDirs)
# Folders that installing makes: the same modes whatever the umask (packages are the same bytes
# for everyone who makes them).
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

if(CMAKE_CROSSCOMPILING OR AMBREL_FUZZ)
  set(ambrel_manual_pages_default OFF)
else()
  set(ambrel_manual_pages_default ON)
endif()
option(AMBREL_MANUAL_PAGES "Make the programs' manual pages with help2man"
       ${ambrel_manual_pages_default})
if(AMBREL_MANUAL_PAGES)
  find_program(AMBREL_HELP2MAN help2man)
  find_program(AMBREL_GZIP gzip)
  if(NOT AMBREL_HELP2MAN OR NOT AMBREL_GZIP)
    message(FATAL_ERROR "The manual pages are made with help2man and gzip: install them "
                        "(scripts/install-deps) or configure with -DAMBREL_MANUAL_PAGES=OFF")
  endif()
endif()

# Everything the install rules install, built by `cmake --build BUILD --target ambrel-installed`
# (scripts/package builds no more than that).
add_custom_target(ambrel-installed)

#   ambrel_install_program(TARGET MANUAL_INCLUDE file.h2m)
function(ambrel_install_program target)
  cmake_parse_arguments(P "" "MANUAL_INCLUDE" "" ${ARGN})
  install(TARGETS ${target} RUNTIME DESTINATION ${AMBREL_INSTALL_BINDIR})
  add_dependencies(ambrel-installed ${target})
  if(NOT AMBREL_MANUAL_PAGES)
    return()
  endif()
  set(page "${CMAKE_CURRENT_BINARY_DIR}/${target}.1")
  # The text must not depend on who builds it: no per-user folder is known to the program
  # (its help then names the folder in words), and the date is the source's
  # (SOURCE_DATE_EPOCH, when set).
  add_custom_command(OUTPUT "${page}.gz"
    COMMAND ${CMAKE_COMMAND} -E env --unset=HOME --unset=XDG_CONFIG_HOME --unset=XDG_DATA_HOME
            NO_COLOR=1 LC_ALL=C.UTF-8
            ${AMBREL_HELP2MAN} --no-info --section=1 --include=${P_MANUAL_INCLUDE}
            --output=${page} $<TARGET_FILE:${target}>
    COMMAND ${AMBREL_GZIP} -9 -n -f ${page}
    DEPENDS ${target} ${P_MANUAL_INCLUDE}
    COMMENT "Manual page of ${target}"
    VERBATIM)
  add_custom_target(${target}-manual-page ALL DEPENDS "${page}.gz")
  add_dependencies(ambrel-installed ${target}-manual-page)
  install(FILES "${page}.gz" DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()

# Where programs and documents go: the usual tree (bin, share/doc/ambrel, share/man), or for
# Windows one folder holding everything, as the zip unpacks.
if(WIN32)
  set(AMBREL_INSTALL_BINDIR .)
  set(AMBREL_INSTALL_DOCDIR .)
else()
  set(AMBREL_INSTALL_BINDIR ${CMAKE_INSTALL_BINDIR})
  set(AMBREL_INSTALL_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/ambrel)
endif()

# What a user downloads (scripts/package makes it):
#   from a native Linux build: ambrel_VERSION_amd64.deb (CPack's DEB generator, below) and
#     ambrel-VERSION-linux-x86_64.tar.gz;
#   from the Windows cross build: ambrel-VERSION-windows-x64.zip.
# `cmake --install` installs the programs, their manual pages and README, docs/ (its pages and
# their pictures, so that every link of the README leads somewhere), LICENSE and
# THIRD-PARTY-NOTICES; the packages add the two samples (component "samples"), and the .deb its
# Debian files (component "debian"), which a plain install leaves out. The zip and the tarball
# are written by zip and GNU tar from `cmake --install` of the same components: CPack's archive
# generators (CMake 3.25) store entries in the order the file system lists them, and the
# archives must not depend on that.
set(ambrel_documents README.md LICENSE THIRD-PARTY-NOTICES)
file(GLOB ambrel_pages CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/docs/*.md)
file(GLOB ambrel_pictures CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.png)
set(ambrel_samples ${PROJECT_SOURCE_DIR}/samples/walk.pravex ${PROJECT_SOURCE_DIR}/samples/hero.stroval)

if(WIN32)
  # For Notepad and the like: .txt names and CRLF line ends, and the pages named by their .txt
  # names in the documents' text and links.
  set(page_names README)
  foreach(page IN LISTS ambrel_pages)
    get_filename_component(name ${page} NAME_WE)
    list(APPEND page_names ${name})
  endforeach()
  list(JOIN page_names "|" page_names)
  foreach(document IN LISTS ambrel_documents ambrel_pages)
    get_filename_component(name ${document} NAME_WE)
    get_filename_component(folder ${document} DIRECTORY)
    file(READ ${PROJECT_SOURCE_DIR}/${document} text)
    string(REGEX REPLACE "(${page_names})\\.md" "\\1.txt" text "${text}")
    string(REPLACE "\n" "\r\n" text "${text}")
    file(WRITE ${PROJECT_BINARY_DIR}/packaging/${folder}/${name}.txt "${text}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${document})
    install(FILES ${PROJECT_BINARY_DIR}/packaging/${folder}/${name}.txt
            DESTINATION ${AMBREL_INSTALL_DOCDIR}/${folder})
  endforeach()
  install(FILES ${ambrel_pictures} DESTINATION ${AMBREL_INSTALL_DOCDIR}/docs)
  install(FILES ${ambrel_samples} DESTINATION samples COMPONENT samples EXCLUDE_FROM_ALL)
else()
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${AMBREL_INSTALL_DOCDIR})
  list(TRANSFORM ambrel_pages PREPEND ${PROJECT_SOURCE_DIR}/)
  install(FILES ${ambrel_pages} ${ambrel_pictures} DESTINATION ${AMBREL_INSTALL_DOCDIR}/docs)
  # In the .deb, the copyright file holds both.
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/THIRD-PARTY-NOTICES
          DESTINATION ${AMBREL_INSTALL_DOCDIR} COMPONENT licences)
  install(FILES ${ambrel_samples} DESTINATION ${AMBREL_INSTALL_DOCDIR}/examples
          COMPONENT samples EXCLUDE_FROM_ALL)

  # Debian: the copyright file (THIRD-PARTY-NOTICES is written in its machine-readable format),
  # the changelog, compressed as Debian compresses it, and lintian's overrides.
  install(FILES ${PROJECT_SOURCE_DIR}/THIRD-PARTY-NOTICES DESTINATION ${AMBREL_INSTALL_DOCDIR}
          RENAME copyright COMPONENT debian EXCLUDE_FROM_ALL)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/lintian-overrides
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME ambrel
          COMPONENT debian EXCLUDE_FROM_ALL)
  string(TIMESTAMP AMBREL_RELEASE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)  # SOURCE_DATE_EPOCH
  configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/changelog.in
                 ${PROJECT_BINARY_DIR}/packaging/changelog @ONLY)
  find_program(AMBREL_GZIP gzip REQUIRED)
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/packaging/changelog.gz
    COMMAND ${AMBREL_GZIP} -9 -n -k -f ${PROJECT_BINARY_DIR}/packaging/changelog
    DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog VERBATIM)
  add_custom_target(ambrel-debian-changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
  add_dependencies(ambrel-installed ambrel-debian-changelog)
  install(FILES ${PROJECT_BINARY_DIR}/packaging/changelog.gz DESTINATION ${AMBREL_INSTALL_DOCDIR}
          COMPONENT debian EXCLUDE_FROM_ALL)
endif()

# For builds that run the converter: the JSON Schema of its run report (--report), its CMake
# package (find_package(Ambrel): lib/cmake/Ambrel, on Windows cmake/ beside the programs, where
# CMake looks in a prefix) and, but on Windows, its Bazel rules (share/ambrel/bazel, a
# repository whose bin/ambrel leads to the program). docs/in-a-build.md says how to use them.
include(CMakePackageConfigHelpers)
if(WIN32)
  set(ambrel_data_dir .)
  set(ambrel_cmake_dir cmake)
  set(AMBREL_CONFIG_PROGRAM ambrel.exe)
else()
  set(ambrel_data_dir ${CMAKE_INSTALL_DATAROOTDIR}/ambrel)
  set(ambrel_cmake_dir lib/cmake/Ambrel)
  set(AMBREL_CONFIG_PROGRAM ${AMBREL_INSTALL_BINDIR}/ambrel)
endif()
set(AMBREL_CONFIG_SCHEMA ${ambrel_data_dir}/ambrel-report.schema.json)
install(FILES ${PROJECT_SOURCE_DIR}/docs/ambrel-report.schema.json DESTINATION ${ambrel_data_dir})
configure_package_config_file(${PROJECT_SOURCE_DIR}/packaging/cmake/AmbrelConfig.cmake.in
  ${PROJECT_BINARY_DIR}/packaging/AmbrelConfig.cmake
  INSTALL_DESTINATION ${ambrel_cmake_dir} NO_SET_AND_CHECK_MACRO)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/packaging/AmbrelConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/packaging/AmbrelConfig.cmake
              ${PROJECT_BINARY_DIR}/packaging/AmbrelConfigVersion.cmake
        DESTINATION ${ambrel_cmake_dir})
if(NOT WIN32)
  set(ambrel_bazel_dir ${ambrel_data_dir}/bazel)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/bazel/WORKSPACE
                ${PROJECT_SOURCE_DIR}/packaging/bazel/BUILD.bazel
                ${PROJECT_SOURCE_DIR}/packaging/bazel/ambrel.bzl
          DESTINATION ${ambrel_bazel_dir})
  # A relative link, so that the rules find the program wherever the prefix is unpacked.
  file(RELATIVE_PATH ambrel_from_bazel ${CMAKE_INSTALL_PREFIX}/${ambrel_bazel_dir}/bin
       ${CMAKE_INSTALL_PREFIX}/${AMBREL_INSTALL_BINDIR}/ambrel)
  install(CODE "
    set(link \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${ambrel_bazel_dir}/bin/ambrel\")
    message(STATUS \"Installing: \${link}\")
    file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${ambrel_bazel_dir}/bin\")
    file(REMOVE \"\${link}\")
    file(CREATE_LINK ${ambrel_from_bazel} \"\${link}\" SYMBOLIC)")
endif()

if(WIN32)
  return()
endif()
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ambrel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Wexmoor)
set(CPACK_PACKAGE_CONTACT "Ambrel authors <ambrel@wexmoor.example>")
set(CPACK_PACKAGE_HOMEPAGE_URL https://wexmoor.example/ambrel)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "converter of Pravex animations and Stroval models to Vorn files")
set(CPACK_PACKAGE_DESCRIPTION
    "Ambrel converts 3D game assets: Pravex animations (.pravex) and
Stroval models (.stroval) become Vorn node-tree files (.vorn), written
beside each source. Every file gets a report line, failures are reported
and never counted as converted, and an earlier output is never left
half-written.

ambrel-inspect shows what a Pravex, Stroval or Vorn file holds, draws it
as a picture, and says exactly why a file cannot be read.")
set(CPACK_STRIP_FILES OFF)  # crash reports name functions from the symbol table
set(CPACK_VERBATIM_VARIABLES ON)
# The plain install but for the licences (in the copyright file), the samples and Debian's
# files. CPack's DEB generator sorts the entries, makes root their owner and takes every time
# from SOURCE_DATE_EPOCH.
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};ambrel;Unspecified;/"
                                 "${PROJECT_BINARY_DIR};ambrel;samples;/"
                                 "${PROJECT_BINARY_DIR};ambrel;debian;/")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)  # Depends from the programs' libraries
include(CPack)

# The Debian packages, made by CPack's DEB generator from the three install
# components (scripts/package configures a build for it):
#   libtarnel3     runtime      the shared library
#   libtarnel-dev  development  headers, libtarnel.so, the replacement host,
#                               the CMake and pkg-config packages, tarnel(3)
#   tarnel         cli          the command, tarnel(1), the completions
# With TARNEL_DEBIAN_LAYOUT each package also gets what Debian asks of it:
# /usr/share/doc/<package>/ with the copyright file, the Debian changelog
# and the project's changelog, all made here from LICENSE and CHANGELOG.md.

set(TARNEL_DEBIAN_MAINTAINER "Tarnel developers <tarnel@example.org>" CACHE STRING
  "The Maintainer field of the Debian packages")
set(TARNEL_DEBIAN_REVISION 1 CACHE STRING "The Debian revision of the packages")
set(TARNEL_DEBIAN_PACKAGES libtarnel3 libtarnel-dev tarnel)
set(TARNEL_DEBIAN_COMPONENTS runtime development cli)

if(TARNEL_DEBIAN_LAYOUT)
  set(debian_dir ${CMAKE_CURRENT_BINARY_DIR}/debian)
  # copyright, in the machine-readable format, with the licence's own text.
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
  string(REGEX REPLACE "^MIT License\n\n" "" license "${license}")
  string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" copyright_line "${license}")
  set(copyright_holder "${CMAKE_MATCH_1}")
  string(REGEX REPLACE "^Copyright \\(c\\) [^\n]*\n\n" "" license "${license}")
  string(REGEX REPLACE "\n\n" "\n.\n" license "${license}")
  string(REGEX REPLACE "\n$" "" license "${license}")
  string(REPLACE "\n" "\n " license " ${license}")
  file(WRITE ${debian_dir}/copyright
    "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
    "Upstream-Name: tarnel\n"
    "\n"
    "Files: *\n"
    "Copyright: ${copyright_holder}\n"
    "License: Expat\n"
    "\n"
    "License: Expat\n"
    "${license}\n")

  # The Debian changelog: one entry for the release CHANGELOG.md names first.
  file(STRINGS ${PROJECT_SOURCE_DIR}/CHANGELOG.md release REGEX "^## [0-9]" LIMIT_COUNT 1)
  string(REGEX MATCH "[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]" release_date "${release}")
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  execute_process(
    COMMAND ${Python3_EXECUTABLE} -c
      "import email.utils, datetime, sys; d = datetime.datetime.fromisoformat(sys.argv[1]).replace(hour=12, tzinfo=datetime.timezone.utc); print(email.utils.format_datetime(d))"
      ${release_date}
    OUTPUT_VARIABLE release_rfc2822 OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  file(WRITE ${debian_dir}/changelog.Debian
    "tarnel (${PROJECT_VERSION}-${TARNEL_DEBIAN_REVISION}) unstable; urgency=medium\n"
    "\n"
    "  * Release ${PROJECT_VERSION}; the project's changelog is changelog.gz\n"
    "    beside this file.\n"
    "\n"
    " -- ${TARNEL_DEBIAN_MAINTAINER}  ${release_rfc2822}\n")
  foreach(document changelog.Debian CHANGELOG.md)
    if(document STREQUAL "CHANGELOG.md")
      set(source ${PROJECT_SOURCE_DIR}/CHANGELOG.md)
      set(target changelog.gz)
    else()
      set(source ${debian_dir}/${document})
      set(target ${document}.gz)
    endif()
    add_custom_command(OUTPUT ${debian_dir}/${target}
      COMMAND gzip -9nc ${source} > ${debian_dir}/${target}
      DEPENDS ${source})
    list(APPEND debian_documents ${debian_dir}/${target})
  endforeach()
  add_custom_target(tarnel_debian_documents ALL DEPENDS ${debian_documents})

  foreach(package component IN ZIP_LISTS TARNEL_DEBIAN_PACKAGES TARNEL_DEBIAN_COMPONENTS)
    install(FILES ${debian_dir}/copyright ${debian_documents}
      DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
  endforeach()
  install(FILES ${PROJECT_SOURCE_DIR}/README.md
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/libtarnel-dev COMPONENT development)

  # A stripped install (CPack's, for the packages) strips as Debian's own
  # tools do: beside what CMake's strip takes, the compiler's .comment and
  # .note sections go, which nothing reads; the archive keeps its members'
  # symbols, with fixed timestamps and owners.
  set(strip_runtime --remove-section=.comment --remove-section=.note --strip-unneeded)
  set(strip_program --remove-section=.comment --remove-section=.note)
  set(strip_archive --strip-debug --remove-section=.comment --remove-section=.note --enable-deterministic-archives)
  set(stripped runtime:tarnel:LIBDIR:runtime development:tarnel_vbhost:LIBDIR:archive)
  if(TARGET tarnel_cli)
    list(APPEND stripped cli:tarnel_cli:BINDIR:program)
  endif()
  foreach(entry IN LISTS stripped)
    string(REPLACE ":" ";" entry ${entry})
    list(GET entry 0 component)
    list(GET entry 1 target)
    list(GET entry 2 directory)
    list(GET entry 3 kind)
    list(JOIN strip_${kind} "\" \"" options)
    install(CODE "
      if(CMAKE_INSTALL_DO_STRIP)
        execute_process(COMMAND \"${CMAKE_STRIP}\" \"${options}\"
          \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_${directory}}/$<TARGET_FILE_NAME:${target}>\"
          COMMAND_ERROR_IS_FATAL ANY)
      endif()" COMPONENT ${component})
  endforeach()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarnel)
set(CPACK_PACKAGE_VENDOR "The Tarnel developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# Each package's own description begins with its synopsis; an empty summary
# keeps CPack from putting the project's in front of it.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(CPACK_PACKAGE_CONTACT "${TARNEL_DEBIAN_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${TARNEL_DEBIAN_COMPONENTS})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${TARNEL_DEBIAN_REVISION})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TARNEL_DEBIAN_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
# The command's own library is found in the package being made, where
# dpkg-shlibdeps reads its symbols file.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
  ${PROJECT_BINARY_DIR}/_CPack_Packages/Linux/DEB/${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-Linux/runtime${CMAKE_INSTALL_FULL_LIBDIR})

# Each description: its synopsis, then paragraphs (CPack indents them and
# writes the empty line between them as " .").
set(common_description
  "Tarnel is a library of routines for programs that work through Visual Basic
source text line by line: it removes a line's comment, tells whether a
position lies inside a string literal, counts and splits the statements of
a line, walks its names, numbers and literals and finds a word as a whole
token; beside these it offers routines for fields, characters, tabs, paths,
free disk space and string arrays. A host program lends the library its
strings and arrays through a table of six services.")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libtarnel3)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
  "routines over Visual Basic source lines - shared library\n${common_description}\n\nThis package holds the shared library.")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA
  ${CMAKE_CURRENT_SOURCE_DIR}/debian/libtarnel3/symbols ${CMAKE_CURRENT_SOURCE_DIR}/debian/libtarnel3/triggers)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# CPack gives a package with a library in /usr/lib a postinst and a postrm
# that run ldconfig, and has no switch against it; the trigger above does
# that work, once per dpkg run, so the two scripts are taken out again.
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_SOURCE_DIR}/debian/without_ldconfig_scripts.cmake)

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libtarnel-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SHLIBDEPS OFF)
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS runtime)
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
  "routines over Visual Basic source lines - development files\n${common_description}\n\nThis package holds the C header, the replacement host for C++ programs (a
static archive with its header), the CMake package, the pkg-config files
and the tarnel(3) manual page.")

set(CPACK_DEBIAN_CLI_PACKAGE_NAME tarnel)
set(CPACK_DEBIAN_CLI_PACKAGE_SECTION devel)
# The library is found beside the command in the packages being made, so
# dpkg-shlibdeps counts it as private; the dependency on its package is
# named here.
set(CPACK_COMPONENT_CLI_DEPENDS runtime)
set(CPACK_DEBIAN_CLI_DESCRIPTION
  "routines over Visual Basic source lines - command-line tool\n${common_description}\n\nThis package holds the tarnel command, which runs the routines over files,
directory trees and standard input, with its manual page and bash and zsh
completions.")

include(CPack)

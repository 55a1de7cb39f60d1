# Installation on Linux and other Unix systems, as a Debian package wants it:
#
#   bin/QSTCVT                       the program, and bin/qstcvt a link to it
#   share/man/man1/QSTCVT.1.gz       the manual page, and qstcvt.1.gz a link
#   share/doc/qstcvt/copyright       LICENSE in Debian's machine-readable
#                                    copyright format
#   share/doc/qstcvt/changelog.gz    cmake/debian/changelog
#
# The manual page and the copyright file are made from templates at
# configure time; the gzipped files and the links are made by the build.

find_program(QSTCVT_GZIP gzip REQUIRED)

configure_file(${PROJECT_SOURCE_DIR}/man/QSTCVT.1.in man/QSTCVT.1 @ONLY)

# The changelog's latest entry is the release that project() names, so a new
# version number needs a new entry.
set(qstcvt_changelog ${PROJECT_SOURCE_DIR}/cmake/debian/changelog)
file(READ ${qstcvt_changelog} qstcvt_changelog_top LIMIT 200)
string(REGEX MATCH "^[^\n]*" qstcvt_changelog_top "${qstcvt_changelog_top}")
string(FIND "${qstcvt_changelog_top}" "qstcvt (${PROJECT_VERSION}) " qstcvt_at)
if(NOT qstcvt_at EQUAL 0)
  message(FATAL_ERROR "cmake/debian/changelog does not begin with an entry for version "
                      "${PROJECT_VERSION}: add one above \"${qstcvt_changelog_top}\"")
endif()

# The copyright file takes the years and holders from the notice in LICENSE,
# and the licence text below it, each line indented by one space and each
# empty line written as " .".
file(READ ${PROJECT_SOURCE_DIR}/LICENSE qstcvt_license)
if(NOT qstcvt_license MATCHES "\nCopyright \\(c\\) ([^\n]+)\n")
  message(FATAL_ERROR "LICENSE holds no line \"Copyright (c) YEARS HOLDERS\"")
endif()
set(QSTCVT_COPYRIGHT "${CMAKE_MATCH_1}")
string(FIND "${qstcvt_license}" "Permission is hereby granted" qstcvt_at)
if(qstcvt_at LESS 0)
  message(FATAL_ERROR "LICENSE holds no MIT licence text")
endif()
string(SUBSTRING "${qstcvt_license}" ${qstcvt_at} -1 qstcvt_license)
string(STRIP "${qstcvt_license}" qstcvt_license)
string(REPLACE "\n\n" "\n.\n" qstcvt_license "${qstcvt_license}")
string(REPLACE "\n" "\n " QSTCVT_LICENSE_BODY " ${qstcvt_license}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/copyright.in doc/copyright @ONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${PROJECT_SOURCE_DIR}/LICENSE ${qstcvt_changelog})

# gzip -n leaves out the name and the time stamp, so that the same input
# always gives the same bytes.
set(qstcvt_gz_files ${PROJECT_BINARY_DIR}/man/QSTCVT.1.gz ${PROJECT_BINARY_DIR}/doc/changelog.gz)
add_custom_command(
  OUTPUT ${qstcvt_gz_files}
  COMMAND ${QSTCVT_GZIP} -9nkf man/QSTCVT.1
  COMMAND ${QSTCVT_GZIP} -9nc ${qstcvt_changelog} > doc/changelog.gz
  DEPENDS ${PROJECT_BINARY_DIR}/man/QSTCVT.1 ${qstcvt_changelog}
  WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
  COMMENT "Compressing the manual page and the changelog")

# The lower-case names are links. They are made in links/, so that they never
# meet the upper-case names on a file system that ignores case.
set(qstcvt_links ${PROJECT_BINARY_DIR}/links/qstcvt ${PROJECT_BINARY_DIR}/links/qstcvt.1.gz)
add_custom_command(
  OUTPUT ${qstcvt_links}
  COMMAND ${CMAKE_COMMAND} -E make_directory links
  COMMAND ${CMAKE_COMMAND} -E create_symlink QSTCVT links/qstcvt
  COMMAND ${CMAKE_COMMAND} -E create_symlink QSTCVT.1.gz links/qstcvt.1.gz
  WORKING_DIRECTORY ${PROJECT_BINARY_DIR})
add_custom_target(qstcvt_install_files ALL DEPENDS ${qstcvt_gz_files} ${qstcvt_links})

install(TARGETS QSTCVT RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# A stripping install (cmake --install --strip, and cpack) also drops the
# .comment and .note sections, which the program does not use.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    execute_process(
      COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment --remove-section=.note
              \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/QSTCVT\"
      RESULT_VARIABLE qstcvt_objcopy_status)
    if(NOT qstcvt_objcopy_status EQUAL 0)
      message(FATAL_ERROR \"objcopy could not remove .comment and .note from QSTCVT\")
    endif()
  endif()")
install(FILES ${PROJECT_BINARY_DIR}/links/qstcvt DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_BINARY_DIR}/man/QSTCVT.1.gz ${PROJECT_BINARY_DIR}/links/qstcvt.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_BINARY_DIR}/doc/copyright ${PROJECT_BINARY_DIR}/doc/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/qstcvt)

# Install rules and the CMake and pkg-config packages of the record library. Each file belongs
# to one of two components, which are also the two Debian packages that debian/ builds:
#
#   program (package tarnwick)
#     bin/tarnwick                                 the disassembler
#     share/man/man1/tarnwick.1                    its manual page
#     share/bash-completion/completions/tarnwick   its completion for bash
#     share/zsh/vendor-completions/_tarnwick       its completion for zsh
#     share/doc/tarnwick/{README.md,LICENSE}       (the package has its copyright file instead
#                                                  of LICENSE)
#   development (package libtarnwick-records-dev)
#     lib/libtarnwick_records.a                    the record library, as tarnwick::records
#     include/tarnwick/*.h                         its headers: #include <tarnwick/ihex.h>
#     lib/cmake/tarnwick/                          find_package(tarnwick) configuration
#     lib/pkgconfig/tarnwick.pc                    pkg-config --cflags --libs tarnwick
#     share/man/man3/tarnwick_records.3            its manual page, and one page per function
#                                                  that leads to it: man Read_IHexRecord
#     share/doc/libtarnwick-records-dev/LICENSE    (the same)
#
# lib is CMAKE_INSTALL_LIBDIR: lib/<triplet> in the Debian build.

option(TARNWICK_INSTALL "Generate the install rules and the package" ${PROJECT_IS_TOP_LEVEL})
if(NOT TARNWICK_INSTALL)
    return()
endif()

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(TARNWICK_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/tarnwick)
set(TARNWICK_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
set(TARNWICK_DEV_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/libtarnwick-records-dev)

# The program and what documents it.
install(TARGETS tarnwick RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)
install(FILES ${PROJECT_SOURCE_DIR}/docs/tarnwick.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
        COMPONENT program)
install(FILES ${PROJECT_SOURCE_DIR}/docs/tarnwick.bash-completion
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME tarnwick
        COMPONENT program)
# Debian's zsh looks here; other systems' zsh users add the directory to their fpath.
install(FILES ${PROJECT_SOURCE_DIR}/docs/_tarnwick
        DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions COMPONENT program)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT program)

# The record library for developers.
install(TARGETS tarnwick_records_public EXPORT tarnwickTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
install(FILES ${PROJECT_SOURCE_DIR}/src/records/record_status.h
              ${PROJECT_SOURCE_DIR}/src/records/atmel_generic.h
              ${PROJECT_SOURCE_DIR}/src/records/ihex.h
              ${PROJECT_SOURCE_DIR}/src/records/srecord.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tarnwick COMPONENT development)

install(EXPORT tarnwickTargets NAMESPACE tarnwick:: DESTINATION ${TARNWICK_CMAKE_DIR}
        COMPONENT development)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/tarnwickConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/tarnwickConfig.cmake
                              INSTALL_DESTINATION ${TARNWICK_CMAKE_DIR})
# The record functions keep their names and meaning within a major version.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/tarnwickConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/tarnwickConfig.cmake
              ${PROJECT_BINARY_DIR}/tarnwickConfigVersion.cmake
        DESTINATION ${TARNWICK_CMAKE_DIR} COMPONENT development)

# The .pc file names its prefix as an absolute path, so that pkg-config leaves out the system
# directories (-I/usr/include, -L/usr/lib/<triplet>) and a package's file gives
# -ltarnwick_records alone. It is written at install time, with the prefix of that install
# (cmake --install --prefix; DESTDIR stages the tree without changing it). Directories given as
# absolute paths stay absolute.
foreach(kind INCLUDEDIR LIBDIR)
    if(IS_ABSOLUTE "${CMAKE_INSTALL_${kind}}")
        set(TARNWICK_PC_${kind} "${CMAKE_INSTALL_${kind}}")
    else()
        set(TARNWICK_PC_${kind} "\${prefix}/${CMAKE_INSTALL_${kind}}")
    endif()
endforeach()
set(pcFile ${PROJECT_BINARY_DIR}/pkgconfig/tarnwick.pc)
if(IS_ABSOLUTE "${TARNWICK_PKGCONFIG_DIR}")
    set(pcDestination "${TARNWICK_PKGCONFIG_DIR}")
else()
    set(pcDestination "\${CMAKE_INSTALL_PREFIX}/${TARNWICK_PKGCONFIG_DIR}")
endif()
install(CODE "
    set(PROJECT_VERSION [[${PROJECT_VERSION}]])
    set(PROJECT_HOMEPAGE_URL [[${PROJECT_HOMEPAGE_URL}]])
    set(TARNWICK_PC_INCLUDEDIR [[${TARNWICK_PC_INCLUDEDIR}]])
    set(TARNWICK_PC_LIBDIR [[${TARNWICK_PC_LIBDIR}]])
    configure_file([[${CMAKE_CURRENT_LIST_DIR}/tarnwick.pc.in]] [[${pcFile}]] @ONLY)
    file(INSTALL DESTINATION \"${pcDestination}\" TYPE FILE
         FILES [[${pcFile}]])"
    COMPONENT development)

# One page describes the library; each function's name leads to it through a page that
# sources it (the path of a .so request starts at the root of the manual tree).
install(FILES ${PROJECT_SOURCE_DIR}/docs/tarnwick_records.3
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man3 COMPONENT development)
foreach(function IN LISTS TARNWICK_RECORD_FUNCTIONS)
    file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/man3/${function}.3
         CONTENT ".so man3/tarnwick_records.3\n")
    install(FILES ${PROJECT_BINARY_DIR}/man3/${function}.3
            DESTINATION ${CMAKE_INSTALL_MANDIR}/man3 COMPONENT development)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${TARNWICK_DEV_DOCDIR}
        COMPONENT development)

# Install rules, the CMake and pkg-config packages of the record library, and the two Debian
# packages. Each file belongs to one of two components, which are also the two packages:
#
#   program (package tarnwick)
#     bin/tarnwick                                 the disassembler
#     share/man/man1/tarnwick.1                    its manual page
#     share/bash-completion/completions/tarnwick   its completion for bash
#     share/zsh/vendor-completions/_tarnwick       its completion for zsh
#     share/doc/tarnwick/{README.md,LICENSE}
#   development (package libtarnwick-records-dev)
#     lib/libtarnwick_records.a                    the record library, as tarnwick::records
#     include/tarnwick/*.h                         its headers: #include <tarnwick/ihex.h>
#     lib/cmake/tarnwick/                          find_package(tarnwick) configuration
#     lib/pkgconfig/tarnwick.pc                    pkg-config --cflags --libs tarnwick
#     share/man/man3/tarnwick_records.3            its manual page, and one page per function
#                                                  that leads to it: man Read_IHexRecord
#     share/doc/libtarnwick-records-dev/LICENSE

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
set_target_properties(tarnwick_records PROPERTIES EXPORT_NAME records)
install(TARGETS tarnwick_records EXPORT tarnwickTargets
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

# The prefix named at install time (cmake --install --prefix, DESTDIR, an unpacked package) can
# differ from the one configured, so the .pc file finds it from its own place. Directories
# given as absolute paths stay absolute.
file(RELATIVE_PATH TARNWICK_PC_PREFIX_FROM_PCFILEDIR /prefix/${TARNWICK_PKGCONFIG_DIR} /prefix)
string(REGEX REPLACE "/$" "" TARNWICK_PC_PREFIX_FROM_PCFILEDIR "${TARNWICK_PC_PREFIX_FROM_PCFILEDIR}")
foreach(kind INCLUDEDIR LIBDIR)
    if(IS_ABSOLUTE "${CMAKE_INSTALL_${kind}}")
        set(TARNWICK_PC_${kind} "${CMAKE_INSTALL_${kind}}")
    else()
        set(TARNWICK_PC_${kind} "\${prefix}/${CMAKE_INSTALL_${kind}}")
    endif()
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/tarnwick.pc.in ${PROJECT_BINARY_DIR}/tarnwick.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/tarnwick.pc DESTINATION ${TARNWICK_PKGCONFIG_DIR}
        COMPONENT development)

# One page describes the library; each function's name leads to it through a page that
# sources it (the path of a .so request starts at the root of the manual tree).
set(TARNWICK_RECORD_FUNCTIONS
    New_AtmelGenericRecord Read_AtmelGenericRecord Write_AtmelGenericRecord
    Print_AtmelGenericRecord
    New_IHexRecord Read_IHexRecord Write_IHexRecord Print_IHexRecord Checksum_IHexRecord
    New_SRecord Read_SRecord Write_SRecord Print_SRecord Checksum_SRecord)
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

# The packages belong to a top-level build; a parent project packages itself.
if(NOT PROJECT_IS_TOP_LEVEL)
    return()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarnwick)
set(CPACK_PACKAGE_VENDOR "The Tarnwick developers")
set(CPACK_PACKAGE_CONTACT "The Tarnwick developers")
# CPack writes this summary before the description of every package unless it is CPack's own
# default, so it is left at that: each package's description below begins with its own.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

# One package per component: installing the tool brings no headers, and a developer can take
# the library alone.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL program development)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

set(CPACK_DEBIAN_PROGRAM_PACKAGE_NAME tarnwick)
set(CPACK_DEBIAN_PROGRAM_PACKAGE_SECTION devel)
string(JOIN "\n" CPACK_DEBIAN_PROGRAM_DESCRIPTION
       "${PROJECT_DESCRIPTION}"
       "Tarnwick reads an AVR program image in Intel HEX8, Motorola S-Record or"
       "Atmel Generic form and writes an assembly listing, one line per instruction,"
       "with addresses or labels, raw opcodes and destination comments to choose."
       "The package holds the program, its manual page and its bash and zsh"
       "completions.")
# dpkg-shlibdeps (dpkg-dev) derives versioned dependencies from the binary; without it the
# package names the run-time libraries of a g++ program.
find_program(TARNWICK_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(TARNWICK_DPKG_SHLIBDEPS)
    set(CPACK_DEBIAN_PROGRAM_PACKAGE_SHLIBDEPS ON)
else()
    set(CPACK_DEBIAN_PROGRAM_PACKAGE_DEPENDS "libc6, libgcc-s1, libstdc++6")
endif()

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libtarnwick-records-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
string(JOIN "\n" CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
       "Record library of Tarnwick for AVR program images (development files)"
       "A static C and C++ library that reads, writes, builds and checksums single"
       "records of Intel HEX8, Motorola S-Record and Atmel Generic program images."
       "The package holds the library, its headers, its CMake and pkg-config"
       "packages and its manual pages in section 3.")
# A static library with C linkage: a program that links it needs nothing more at run time.
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SHLIBDEPS OFF)

set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git" "/build/" "/\\\\.cache/")
include(CPack)

# Install rules, the CMake package of the record library, and the Debian package.
#
#   bin/tarnwick                                the disassembler
#   share/man/man1/tarnwick.1                   its manual page
#   share/bash-completion/completions/tarnwick  its completion for bash
#   share/doc/tarnwick/{README.md,LICENSE}
#   lib/libtarnwick_records.a                   the record library, as tarnwick::records
#   include/tarnwick/*.h                        its headers: #include <tarnwick/ihex.h>
#   lib/cmake/tarnwick/                         find_package(tarnwick) configuration

option(TARNWICK_INSTALL "Generate the install rules and the package" ${PROJECT_IS_TOP_LEVEL})
if(NOT TARNWICK_INSTALL)
    return()
endif()

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(TARNWICK_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/tarnwick)

install(TARGETS tarnwick RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

set_target_properties(tarnwick_records PROPERTIES EXPORT_NAME records)
install(TARGETS tarnwick_records EXPORT tarnwickTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/src/records/record_status.h
              ${PROJECT_SOURCE_DIR}/src/records/atmel_generic.h
              ${PROJECT_SOURCE_DIR}/src/records/ihex.h
              ${PROJECT_SOURCE_DIR}/src/records/srecord.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tarnwick)

install(EXPORT tarnwickTargets NAMESPACE tarnwick:: DESTINATION ${TARNWICK_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/tarnwickConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/tarnwickConfig.cmake
                              INSTALL_DESTINATION ${TARNWICK_CMAKE_DIR})
# The record functions keep their names and meaning within a major version.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/tarnwickConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/tarnwickConfig.cmake
              ${PROJECT_BINARY_DIR}/tarnwickConfigVersion.cmake
        DESTINATION ${TARNWICK_CMAKE_DIR})

install(FILES ${PROJECT_SOURCE_DIR}/docs/tarnwick.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/docs/tarnwick.bash-completion
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME tarnwick)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The package belongs to a top-level build; a parent project packages itself.
if(NOT PROJECT_IS_TOP_LEVEL)
    return()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarnwick)
set(CPACK_PACKAGE_VENDOR "The Tarnwick developers")
set(CPACK_PACKAGE_CONTACT "The Tarnwick developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
       "Tarnwick reads an AVR program image in Intel HEX8, Motorola S-Record or"
       "Atmel Generic form and writes an assembly listing, one line per instruction."
       "The package also holds the record library that reads and writes these formats,"
       "for C and C++, with its headers and CMake package configuration.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps (dpkg-dev) derives versioned dependencies from the binary; without it the
# package names the run-time libraries of a g++ program.
find_program(TARNWICK_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(TARNWICK_DPKG_SHLIBDEPS)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libgcc-s1, libstdc++6")
endif()

set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git" "/build/" "/\\\\.cache/")
include(CPack)

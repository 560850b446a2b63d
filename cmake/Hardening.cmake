# The protections of Debian's hardening build flags (dpkg-buildflags with hardening=+all), and
# the control-flow protection that Debian 12's dpkg-buildflags leaves out, for every target of
# the project through tarnwick_build_flags, whatever the build type: the program that developers
# test and measure is the one users get. A Debian build passes most of them in CFLAGS, CXXFLAGS
# and LDFLAGS as well; the same flag given twice is the same flag.
if(NOT TARNWICK_HARDEN)
    return()
endif()

include(CheckCompilerFlag)
include(CheckCXXSourceCompiles)
include(CheckLinkerFlag)
include(CheckPIESupported)

# A position-independent executable, loaded at a random address.
check_pie_supported(OUTPUT_VARIABLE pieMessage LANGUAGES C CXX)
if(NOT CMAKE_CXX_LINK_PIE_SUPPORTED)
    message(STATUS "Position-independent executables are not available: ${pieMessage}")
endif()
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

# A format string that is not a literal, with no arguments, is an error; __DATE__ and __TIME__,
# which would make the program differ from build to build, are warned of.
target_compile_options(tarnwick_build_flags INTERFACE -Wformat -Werror=format-security -Wdate-time)

# tarnwick_harden_with(<flag>): compiles every C and C++ module with <flag> where the compiler
# takes it for the target; -fcf-protection, for one, exists only for x86.
function(tarnwick_harden_with flag)
    foreach(language C CXX)
        string(MAKE_C_IDENTIFIER "tarnwick_${language}_takes${flag}" takesFlag)
        check_compiler_flag(${language} ${flag} ${takesFlag})
        if(${takesFlag})
            target_compile_options(tarnwick_build_flags
                                   INTERFACE $<$<COMPILE_LANGUAGE:${language}>:${flag}>)
        endif()
    endforeach()
endfunction()
# Canaries in every function with an array or a local whose address is taken.
tarnwick_harden_with(-fstack-protector-strong)
# Indirect branches land only on marked targets, and returns go back where they came from.
tarnwick_harden_with(-fcf-protection)

# The calls of the C library that write into a buffer of known size check that size. glibc does
# so only when the optimiser runs, and warns otherwise, which -Werror makes an error: the define
# goes to the build types whose flags optimise. The sanitizers check more, and the fortified
# calls would go round their interceptors. A compiler or flags (Debian's CPPFLAGS) that define
# it already keep their level.
set(CMAKE_REQUIRED_FLAGS -O2)
check_cxx_source_compiles("#ifdef _FORTIFY_SOURCE\n#error defined\n#endif\nint main() {}"
                          tarnwick_FORTIFY_SOURCE_undefined)
unset(CMAKE_REQUIRED_FLAGS)
if(tarnwick_FORTIFY_SOURCE_undefined AND NOT TARNWICK_SANITIZE AND NOT TARNWICK_FUZZ)
    set(optimisedBuildTypes)
    if(CMAKE_CONFIGURATION_TYPES)
        set(buildTypes ${CMAKE_CONFIGURATION_TYPES})
    else()
        set(buildTypes ${CMAKE_BUILD_TYPE})
    endif()
    foreach(buildType IN LISTS buildTypes)
        string(TOUPPER "${buildType}" buildTypeFlags)
        # The last -O of the flags decides, as it does for the compiler.
        string(REGEX MATCHALL "(^| )-O[^ ]*" levels
                              " ${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${buildTypeFlags}}")
        list(POP_BACK levels level)
        if(level AND NOT level MATCHES "-O0$")
            list(APPEND optimisedBuildTypes ${buildType})
        endif()
    endforeach()
    if(optimisedBuildTypes)
        string(JOIN "," optimisedBuildTypes ${optimisedBuildTypes})
        target_compile_definitions(tarnwick_build_flags
                                   INTERFACE $<$<CONFIG:${optimisedBuildTypes}>:_FORTIFY_SOURCE=2>)
    endif()
endif()

# Relocations made read-only once done, and all of them done at the start, so that no writable
# table of function addresses remains.
foreach(option -z,relro -z,now)
    string(MAKE_C_IDENTIFIER "tarnwick_linker_takes_${option}" takesOption)
    check_linker_flag(CXX LINKER:${option} ${takesOption})
    if(${takesOption})
        target_link_options(tarnwick_build_flags INTERFACE LINKER:${option})
    endif()
endforeach()

# The names of a release's downloads, for CPack and the scripts that run
# without a project: read from cmake/downloads.txt, their one home.
include_guard(GLOBAL)

# The project's version, as CMakeLists.txt gives it, for the scripts that
# run without a project.
function(friday13_version variable)
    file(STRINGS "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../CMakeLists.txt" line
         REGEX "^project\\(friday13 VERSION ")
    string(REGEX MATCH "VERSION ([0-9.]+)" _ "${line}")
    set(${variable} "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()

# Sets variable to the files of version that what (a build target:
# linux-ARCH or a row of cmake/targets.txt; or source, buildinfo, apt or
# glibc-LIBC, LIBC being the Debian version of a C library that a static
# program contains) gives, as its row of cmake/downloads.txt names them.
function(friday13_downloads what version variable)
    set(arch ARCH)
    set(libc LIBC)
    if(what MATCHES "^linux-(.+)$")
        set(arch "${CMAKE_MATCH_1}")
        set(what linux)
    elseif(what MATCHES "^glibc-(.+)$")
        set(libc "${CMAKE_MATCH_1}")
        set(what glibc)
    endif()
    file(STRINGS "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/downloads.txt" row REGEX "^${what} ")
    if(NOT row)
        message(FATAL_ERROR "friday13_downloads: '${what}' is no row of cmake/downloads.txt")
    endif()
    string(REGEX REPLACE "^[^ ]+ +" "" names "${row}")
    string(REPLACE "VERSION" "${version}" names "${names}")
    string(REPLACE "ARCH" "${arch}" names "${names}")
    string(REPLACE "LIBC" "${libc}" names "${names}")
    string(REPLACE "," ";" names "${names}")
    set(${variable} "${names}" PARENT_SCOPE)
endfunction()

# The name of the upstream tarball that Debian's glibc-source of version
# ships in /usr/src/glibc (a build environment unpacks it in
# /glibc-source/VERSION): glibc-UPSTREAM.tar.xz.
function(friday13_glibc_tarball version variable)
    string(REGEX REPLACE "-[^-]*$" "" upstream "${version}")
    set(${variable} "glibc-${upstream}.tar.xz" PARENT_SCOPE)
endfunction()

# The names of a release's downloads: made here only, for CPack, the
# release, the notices and, through cmake/facts.cmake, the CI.
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/tables.cmake)

# The project's version, as CMakeLists.txt gives it, for the scripts that
# run without a project.
function(friday13_version variable)
    file(STRINGS "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../CMakeLists.txt" line
         REGEX "^project\\(friday13 VERSION ")
    string(REGEX MATCH "VERSION ([0-9.]+)" _ "${line}")
    set(${variable} "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()

# Sets variable to the files of version that what (a build target:
# linux-ARCH or a row of cmake/targets.txt; "source"; "buildinfo"; "apt";
# or glibc-VERSION, the Debian version of a C library that a static program
# contains) gives: a .deb and a static tarball, the target's download, the
# source tarball, the build record, the apt repository's keyring and
# sources file, or the library's source and Debian's patches.
function(friday13_downloads what version variable)
    friday13_other_targets(others)
    if(what MATCHES "^linux-(.+)$")
        set(names "friday13_${version}_${CMAKE_MATCH_1}.deb" "friday13-${version}-${what}.tar.gz")
    elseif(what IN_LIST others)
        string(REPLACE VERSION "${version}" names "${${what}_download}")
    elseif(what STREQUAL "source")
        set(names "friday13-${version}.tar.gz")
    elseif(what STREQUAL "buildinfo")
        set(names "friday13-${version}.buildinfo")
    elseif(what STREQUAL "apt")
        set(names friday13-archive-keyring.gpg friday13.sources)
    elseif(what MATCHES "^glibc-(.+)$")
        set(names "${what}.tar.xz" "${what}-debian.tar.xz")
    else()
        message(FATAL_ERROR "friday13_downloads: '${what}' names no download")
    endif()
    set(${variable} "${names}" PARENT_SCOPE)
endfunction()

# The name of the upstream tarball that Debian's glibc-source of version
# ships in /usr/src/glibc (a build environment unpacks it in
# /glibc-source/VERSION): glibc-UPSTREAM.tar.xz.
function(friday13_glibc_tarball version variable)
    string(REGEX REPLACE "-[^-]*$" "" upstream "${version}")
    set(${variable} "glibc-${upstream}.tar.xz" PARENT_SCOPE)
endfunction()

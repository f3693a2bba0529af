# What the build environments are made of, where they live, and the names
# that the other files of this directory share. A build environment is a
# root that mmdebstrap makes from one Debian release's main, updates and
# security suites, at the newest versions they serve: one for each Debian
# release of cmake/debian-releases.txt.
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/../tables.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/packages.cmake)

# What every root holds; the cross compilers come from the table.
set(friday13_root_packages cmake file g++ make dpkg-dev git googletest libgtest-dev qemu-user strace
    valgrind xz-utils)
set(friday13_windows_packages g++-mingw-w64-x86-64-posix wine wine64)
# What the Debian release of this machine's own architecture also holds, for
# the release's steps that build no program there: the apt repository
# (apt-ftparchive) and the check of the bills of materials (CycloneDX's
# strict JSON validator).
set(friday13_release_tool_packages apt-utils python3-cyclonedx-lib python3-jsonschema)
# What a sysroot holds: the C library with its headers, and the C++ runtime
# that the tests need under qemu.
set(friday13_sysroot_packages libc6 libc6-dev linux-libc-dev libgcc-s1 libstdc++6)

get_filename_component(friday13_source "${CMAKE_CURRENT_LIST_DIR}/../.." ABSOLUTE)
if(DEFINED ENV{FRIDAY13_ENVIRONMENTS})
    set(friday13_environments "$ENV{FRIDAY13_ENVIRONMENTS}")
else()
    set(friday13_environments /var/cache/friday13)
endif()
if(DEFINED ENV{FRIDAY13_DEBS})
    set(friday13_debs "$ENV{FRIDAY13_DEBS}")
else()
    set(friday13_debs "${friday13_environments}/debs")
endif()

# "Debian 13 (trixie)" for trixie.
function(friday13_debian_name suite variable)
    friday13_debian_releases(suites)
    if(NOT suite IN_LIST suites)
        message(FATAL_ERROR "environment: ${suite} is not a Debian release of cmake/debian-releases.txt")
    endif()
    set(${variable} "Debian ${${suite}_number} (${suite})" PARENT_SCOPE)
endfunction()

# The Debian release whose mingw-w64 and wine build the Windows program.
function(friday13_windows_suite variable)
    friday13_debian_releases(suites)
    foreach(suite IN LISTS suites)
        if(${suite}_windows STREQUAL "windows")
            set(${variable} ${suite} PARENT_SCOPE)
        endif()
    endforeach()
endfunction()

function(friday13_host_arch variable)
    execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE arch
                    OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    set(${variable} "${arch}" PARENT_SCOPE)
endfunction()

# The Debian release that builds target (linux-ARCH or windows).
function(friday13_target_suite target variable)
    friday13_architectures(arches)
    if(target STREQUAL "windows")
        friday13_windows_suite(suite)
        set(${variable} "${suite}" PARENT_SCOPE)
    elseif(target MATCHES "^linux-(.+)$" AND CMAKE_MATCH_1 IN_LIST arches)
        set(${variable} "${${CMAKE_MATCH_1}_suite}" PARENT_SCOPE)
    else()
        list(TRANSFORM arches PREPEND linux-)
        list(JOIN arches ", " arches)
        message(FATAL_ERROR "environment: '${target}' is not built in an environment; "
                            "name one of: ${arches}, windows")
    endif()
endfunction()

# The root's packages and the sysroots' architectures of suite's environment.
function(friday13_suite_contents suite packages_variable sysroots_variable)
    friday13_architectures(arches)
    friday13_host_arch(host)
    friday13_windows_suite(windows)
    set(packages ${friday13_root_packages})
    set(sysroots "")
    foreach(arch IN LISTS arches)
        if(${arch}_suite STREQUAL suite AND NOT arch STREQUAL host)
            list(APPEND packages g++-${${arch}_triplet})
            list(APPEND sysroots ${arch})
        endif()
    endforeach()
    if(suite STREQUAL windows)
        list(APPEND packages ${friday13_windows_packages})
    endif()
    if(suite STREQUAL "${${host}_suite}")
        list(APPEND packages ${friday13_release_tool_packages})
    endif()
    set(${packages_variable} "${packages}" PARENT_SCOPE)
    set(${sysroots_variable} "${sysroots}" PARENT_SCOPE)
endfunction()

# Stops before anything else unless this runs as root: making and entering
# a root takes mmdebstrap, mount and chroot.
function(friday13_require_root command example)
    execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT uid STREQUAL "0")
        message(FATAL_ERROR "${command}: the build environments need root, to make them with "
                            "mmdebstrap and to enter them with mount and chroot; nothing was done. "
                            "Run it as root, for example:\n  ${example}")
    endif()
endfunction()

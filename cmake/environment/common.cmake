# What the build environments are made of, where they live, and the names
# that the other files of this directory share. A build environment is a
# root that mmdebstrap makes from one Debian release's main, updates and
# security suites, at the newest versions they serve: one for each Debian
# release of cmake/debian-releases.txt.
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/../tables.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/packages.cmake)

# What every root holds; the cross compilers come from the table. The
# machinery's steps in a root are Python, with apt's and Debian's libraries.
set(friday13_root_packages cmake file g++ make dpkg-dev git googletest libgtest-dev qemu-user strace
    valgrind xz-utils python3-apt python3-debian)
# What the Debian release of this machine's own architecture also holds, for
# the release's steps that build no program there: the apt repository
# (apt-ftparchive) and the check of the bills of materials (CycloneDX's
# strict JSON validator).
set(friday13_release_tool_packages apt-utils python3-cyclonedx-lib python3-jsonschema)
# What the build machine needs, the programs and their Debian packages:
# mmdebstrap makes a root and bubblewrap enters it; for an ordinary user,
# newuidmap and newgidmap map the subordinate ids into mmdebstrap's
# namespace.
set(friday13_machine_tools mmdebstrap bwrap)
set(friday13_machine_packages mmdebstrap bubblewrap)
set(friday13_user_tools newuidmap newgidmap)
set(friday13_user_packages uidmap uidmap)

get_filename_component(friday13_source "${CMAKE_CURRENT_LIST_DIR}/../.." ABSOLUTE)
# The machine's own python3, whose Debian libraries (python3-debian) the
# machinery's checks of a root and of the package cache use.
set(friday13_python /usr/bin/python3)
execute_process(COMMAND id -u OUTPUT_VARIABLE friday13_uid OUTPUT_STRIP_TRAILING_WHITESPACE)
# Root's environments are the machine's; an ordinary user's are that user's
# own, in the user's cache directory (XDG_CACHE_HOME, by default ~/.cache).
if(DEFINED ENV{FRIDAY13_ENVIRONMENTS})
    set(friday13_environments "$ENV{FRIDAY13_ENVIRONMENTS}")
elseif(friday13_uid STREQUAL "0")
    set(friday13_environments /var/cache/friday13)
elseif(DEFINED ENV{XDG_CACHE_HOME})
    set(friday13_environments "$ENV{XDG_CACHE_HOME}/friday13")
else()
    set(friday13_environments "$ENV{HOME}/.cache/friday13")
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

# The build targets: linux-ARCH for each architecture of the table, and
# the other targets' rows.
function(friday13_targets variable)
    friday13_architectures(arches)
    friday13_other_targets(others)
    list(TRANSFORM arches PREPEND linux-)
    set(${variable} ${arches} ${others} PARENT_SCOPE)
endfunction()

# Sets variable to the preset that builds target, and FRIDAY13_ARCH in the
# environment to the architecture that the linux preset reads from it.
function(friday13_target_preset target variable)
    if(target MATCHES "^linux-(.+)$")
        set(${variable} linux PARENT_SCOPE)
        set(ENV{FRIDAY13_ARCH} "${CMAKE_MATCH_1}")
    else()
        set(${variable} ${target} PARENT_SCOPE)
        unset(ENV{FRIDAY13_ARCH})
    endif()
endfunction()

# The Debian release that builds target.
function(friday13_target_suite target variable)
    friday13_architectures(arches)
    friday13_other_targets(others)
    if(target IN_LIST others)
        set(${variable} "${${target}_suite}" PARENT_SCOPE)
    elseif(target MATCHES "^linux-(.+)$" AND CMAKE_MATCH_1 IN_LIST arches)
        set(${variable} "${${CMAKE_MATCH_1}_suite}" PARENT_SCOPE)
    else()
        friday13_targets(targets)
        list(JOIN targets ", " targets)
        message(FATAL_ERROR "environment: '${target}' is not built in an environment; "
                            "name one of: ${targets}")
    endif()
endfunction()

# The root's packages and the sysroots' architectures of suite's environment.
function(friday13_suite_contents suite packages_variable sysroots_variable)
    friday13_architectures(arches)
    friday13_host_arch(host)
    friday13_other_targets(others)
    set(packages ${friday13_root_packages})
    set(sysroots "")
    foreach(arch IN LISTS arches)
        if(${arch}_suite STREQUAL suite AND NOT arch STREQUAL host)
            list(APPEND packages g++-${${arch}_triplet})
            list(APPEND sysroots ${arch})
        endif()
    endforeach()
    foreach(target IN LISTS others)
        if(${target}_suite STREQUAL suite)
            list(APPEND packages ${${target}_packages})
        endif()
    endforeach()
    if(suite STREQUAL "${${host}_suite}")
        list(APPEND packages ${friday13_release_tool_packages})
    endif()
    set(${packages_variable} "${packages}" PARENT_SCOPE)
    set(${sysroots_variable} "${sysroots}" PARENT_SCOPE)
endfunction()

# Stops before anything else, naming each thing that is missing and what
# gives it, unless this machine can make and enter roots for this user:
# mmdebstrap makes them in user namespaces (its unshare mode), and bubblewrap
# enters them; an ordinary user also needs the namespaces turned on and a
# subordinate range of user and group ids (subuid(5)) that newuidmap and
# newgidmap map into the namespace. Root needs only the two programs.
function(friday13_require_machine command)
    set(tools ${friday13_machine_tools})
    set(packages ${friday13_machine_packages})
    if(NOT friday13_uid STREQUAL "0")
        list(APPEND tools ${friday13_user_tools})
        list(APPEND packages ${friday13_user_packages})
    endif()
    set(missing "")
    foreach(tool package IN ZIP_LISTS tools packages)
        find_program(found_${tool} ${tool} NO_CACHE NO_CMAKE_SYSTEM_PATH)
        if(NOT found_${tool})
            list(APPEND missing "${tool} is missing: sudo apt-get install ${package}")
        endif()
    endforeach()
    execute_process(COMMAND ${friday13_python} -c "import debian.deb822" RESULT_VARIABLE status
                    OUTPUT_QUIET ERROR_QUIET)
    if(NOT status EQUAL 0)
        list(APPEND missing "python3-debian is missing: sudo apt-get install python3-debian")
    endif()
    if(NOT friday13_uid STREQUAL "0")
        execute_process(COMMAND id -un OUTPUT_VARIABLE user OUTPUT_STRIP_TRAILING_WHITESPACE)
        # Debian's own switch, then the kernel's limit.
        foreach(switch IN ITEMS kernel/unprivileged_userns_clone user/max_user_namespaces)
            if(EXISTS /proc/sys/${switch})
                file(READ /proc/sys/${switch} value)
                string(STRIP "${value}" value)
                if(value STREQUAL "0")
                    string(REPLACE "/" "." key "${switch}")
                    list(APPEND missing "user namespaces are turned off (${key} is 0): "
                                        "sudo sysctl -w ${key}=1")
                endif()
            endif()
        endforeach()
        foreach(kind IN ITEMS uid gid)
            set(range "")
            if(EXISTS /etc/sub${kind})
                file(STRINGS /etc/sub${kind} range REGEX "^(${user}|${friday13_uid}):[0-9]+:[0-9]+$")
            endif()
            set(enough OFF)
            foreach(line IN LISTS range)
                string(REGEX REPLACE ".*:" "" count "${line}")
                # mmdebstrap maps 65536 ids: all that Debian's packages use.
                if(count GREATER_EQUAL 65536)
                    set(enough ON)
                endif()
            endforeach()
            if(NOT enough)
                list(APPEND missing "${user} has no range of 65536 subordinate ${kind}s in "
                                    "/etc/sub${kind}: sudo usermod --add-subuids 100000-165535 "
                                    "--add-subgids 100000-165535 ${user} (any range that no other "
                                    "user has)")
            endif()
        endforeach()
    endif()
    if(missing)
        list(REMOVE_DUPLICATES missing)
        list(JOIN missing "\n  " missing)
        message(FATAL_ERROR "${command}: this machine cannot make or enter the build environments "
                            "yet; nothing was done:\n  ${missing}")
    endif()
endfunction()

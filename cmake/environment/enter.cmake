# Entering a build environment's root, and what of the caller's environment
# goes in.
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)

# The variables that reach every command in a root and every download: the
# ones that the builds read, and the proxies of the user's network.
set(friday13_passed_variables SOURCE_DATE_EPOCH CMAKE_BUILD_PARALLEL_LEVEL CTEST_PARALLEL_LEVEL
    FRIDAY13_ARCH http_proxy https_proxy no_proxy HTTP_PROXY HTTPS_PROXY NO_PROXY)

# The command, as a list, that runs what follows it without the caller's
# descriptors (cmake/environment/closed-descriptors.sh).
set(friday13_closed_descriptors bash "${CMAKE_CURRENT_LIST_DIR}/closed-descriptors.sh")

# Sets variable to the command, as a list, that runs what follows it in
# root with bubblewrap: as root (an ordinary user is mapped to root in a user
# namespace of its own, and the root's files, which are that user's, are
# root's there), in /src, which is the source, with a /tmp of its own and a
# new /dev and /proc, with only the variables named above and a few fixed
# ones, killed with its caller. The root itself is mounted read-only, so that
# a command can change nothing of it, unless WRITABLE (while it is made).
# With TMP, /tmp is that directory, for a step that leaves its answer there;
# else an empty one that goes with the command.
function(friday13_in_root root variable)
    cmake_parse_arguments(PARSE_ARGV 2 arg "WRITABLE" "TMP" "")
    set(command bwrap --die-with-parent --unshare-pid --unshare-ipc --unshare-uts --unshare-cgroup-try)
    if(NOT friday13_uid STREQUAL "0")
        list(APPEND command --unshare-user --uid 0 --gid 0)
    endif()
    if(arg_WRITABLE)
        list(APPEND command --bind "${root}" /)
    else()
        list(APPEND command --ro-bind "${root}" /)
    endif()
    list(APPEND command --dev /dev --proc /proc --bind "${friday13_source}" /src
         --ro-bind-try /etc/resolv.conf /etc/resolv.conf)
    if(DEFINED arg_TMP)
        list(APPEND command --bind "${arg_TMP}" /tmp)
    else()
        list(APPEND command --tmpfs /tmp)
    endif()
    list(APPEND command --chdir /src --clearenv --setenv PATH /usr/sbin:/usr/bin:/sbin:/bin
         --setenv HOME /tmp --setenv LC_ALL C --setenv TZ UTC)
    foreach(name IN LISTS friday13_passed_variables)
        if(DEFINED ENV{${name}})
            list(APPEND command --setenv ${name} "$ENV{${name}}")
        endif()
    endforeach()
    set(${variable} ${command} -- PARENT_SCOPE)
endfunction()

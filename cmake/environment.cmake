# Runs a build or any command in a build environment: a root that mmdebstrap
# makes from one Debian release's archive (cmake/environment/), with the
# source at /src. From the root of the source, as any user (see
# friday13_require_machine in cmake/environment/common.cmake for what the
# machine needs), on a Debian amd64 machine:
#
#     cmake -P cmake/environment.cmake TARGET                  (its workflow)
#     cmake -P cmake/environment.cmake -- TARGET COMMAND...    (any command)
#
# TARGET is linux-ARCH, for an architecture of cmake/linux-architectures.txt
# (the workflow of the linux preset for it, which finds the architecture in
# FRIDAY13_ARCH), or windows. The environment of its Debian release is made
# first, or reused while the archive still serves exactly its versions;
# FRIDAY13_OFFLINE=1 uses it without asking. Root's environments live in
# /var/cache/friday13, an ordinary user's in ~/.cache/friday13 (or
# FRIDAY13_ENVIRONMENTS), the packages they were made of in its debs/ (or
# FRIDAY13_DEBS), so that making one again downloads only what changed. The archive is the one this machine's apt
# uses, or FRIDAY13_MIRROR and FRIDAY13_SECURITY_MIRROR.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/environment/use.cmake)

# After "--" cmake leaves the command's options alone.
set(first 3)
if(CMAKE_ARGV3 STREQUAL "--")
    set(first 4)
endif()
math(EXPR next "${first} + 1")
if(NOT CMAKE_ARGC GREATER first)
    message(FATAL_ERROR "usage: cmake -P cmake/environment.cmake TARGET\n"
                        "       cmake -P cmake/environment.cmake -- TARGET COMMAND...\n"
                        "TARGET: linux-ARCH or windows")
endif()
set(target "${CMAKE_ARGV${first}}")
friday13_require_machine(environment)
friday13_target_suite(${target} suite)

friday13_target_preset(${target} preset)
set(command cmake --workflow --preset ${preset})
if(CMAKE_ARGC GREATER next)
    set(command "")
    math(EXPR last "${CMAKE_ARGC} - 1")
    foreach(index RANGE ${next} ${last})
        # A semicolon of the command's own would split the list.
        string(REPLACE ";" "\\;" argument "${CMAKE_ARGV${index}}")
        list(APPEND command "${argument}")
    endforeach()
endif()

friday13_lock_build(${target} environment)
friday13_environment_use(${suite} "")
friday13_environment_dir(${suite} root)
friday13_debian_name(${suite} name)
message(STATUS "environment ${name}: running the command in ${root}")
friday13_in_root("${root}" prefix)
execute_process(COMMAND ${prefix} ${command} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "environment: ${target} in ${name} failed (status ${status})")
endif()

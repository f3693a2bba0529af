# Using an environment: checking it, making it when it is not usable, and
# counting this run among its users, all under its lock, so that any number
# of runs can start at once. Included by cmake/environment.cmake and
# cmake/release.cmake.
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/locks.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/check.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/make.cmake)

# The directory of suite's environment.
function(friday13_environment_dir suite variable)
    set(${variable} "${friday13_environments}/${suite}" PARENT_SCOPE)
endfunction()

# Makes the environment of suite ready for this run's commands, and keeps
# it as it is until the run ends: reused when usable (see
# friday13_environment_check), else made; with pinned, at those versions.
# With FRIDAY13_OFFLINE=1, an existing one is used without asking the
# archive, and none is made.
function(friday13_environment_use suite pinned)
    friday13_debian_name(${suite} name)
    friday13_environment_dir(${suite} dir)
    set(offline OFF)
    if("$ENV{FRIDAY13_OFFLINE}" STREQUAL "1")
        set(offline ON)
    endif()
    friday13_lock("${dir}.lock"
                  "environment ${name}: waiting for another run that checks or makes it (${dir}.lock)")
    friday13_environment_check(${suite} "${dir}" "${pinned}" ${offline} usable)
    if(usable STREQUAL "TRUE")
        if(pinned)
            message(STATUS "environment ${name}: reused ${dir}: it has the build record's versions")
        elseif(offline)
            message(STATUS "environment ${name}: used ${dir} offline (FRIDAY13_OFFLINE=1), "
                           "without asking the archive whether it still serves its versions")
        else()
            message(STATUS "environment ${name}: reused ${dir}: the archive still serves "
                           "exactly its versions")
        endif()
    elseif(offline)
        message(FATAL_ERROR "environment ${name}: FRIDAY13_OFFLINE=1, and ${dir} cannot be used, "
                            "since ${usable}; an environment is made only from the archive: "
                            "unset FRIDAY13_OFFLINE")
    else()
        message(STATUS "environment ${name}: making it in ${dir}, since ${usable}")
        friday13_environment_make(${suite} "${dir}" "${pinned}")
    endif()
    friday13_environment_join("${dir}")
    friday13_unlock("${dir}.lock")
endfunction()

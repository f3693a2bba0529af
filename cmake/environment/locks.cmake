# The locks that let any number of runs share the environments. Per Debian
# release, in the environments' directory:
#
# - SUITE.lock: held by the one run that checks, makes or replaces the
#   environment; the others wait for it.
# - SUITE.users/ID: one file per run that runs commands in the environment,
#   locked by it until it ends. An environment is replaced only once none
#   of these is locked.
# - debs.lock (beside the package cache): held while mmdebstrap copies the
#   cache in and out and while it is pruned.
#
# In the source's build/, where the builds write:
#
# - TARGET.lock: held by the run that writes build/TARGET/, an environment
#   command for TARGET or a release, which writes every target's.
# - release.lock: held by a release, for its own directories.
#
# A lock goes with the process that holds it, however that ends, so nothing
# stale is ever waited for.
include_guard(GLOBAL)

# Takes the lock file for the rest of the run, saying once what it waits for
# when another run holds it.
function(friday13_lock file waiting)
    get_filename_component(dir "${file}" DIRECTORY)
    file(MAKE_DIRECTORY "${dir}")
    file(LOCK "${file}" GUARD PROCESS TIMEOUT 0 RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(STATUS "${waiting}")
        file(LOCK "${file}" GUARD PROCESS RESULT_VARIABLE result)
    endif()
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "environment: could not lock ${file}: ${result}")
    endif()
endfunction()

function(friday13_unlock file)
    file(LOCK "${file}" RELEASE)
endfunction()

# Counts this run among those that run commands in the environment in dir,
# until it ends. Called with dir.lock held.
function(friday13_environment_join dir)
    string(TIMESTAMP now "%Y%m%d%H%M%S" UTC)
    string(RANDOM LENGTH 12 id)
    file(MAKE_DIRECTORY "${dir}.users")
    file(LOCK "${dir}.users/${now}-${id}" GUARD PROCESS)
endfunction()

# Returns once no other run runs commands in the environment in dir, saying
# once what it waits for; removes what ended runs left. Called with dir.lock
# held, so that no run joins meanwhile.
function(friday13_environment_wait_for_users dir name)
    file(GLOB users "${dir}.users/*")
    set(busy "")
    foreach(user IN LISTS users)
        file(LOCK "${user}" GUARD FUNCTION TIMEOUT 0 RESULT_VARIABLE result)
        if(result EQUAL 0)
            file(LOCK "${user}" RELEASE)
            file(REMOVE "${user}")
        else()
            list(APPEND busy "${user}")
        endif()
    endforeach()
    if(NOT busy)
        return()
    endif()
    list(LENGTH busy count)
    message(STATUS "environment ${name}: waiting for the ${count} other run(s) with a command in "
                   "${dir} to end, before it is replaced")
    foreach(user IN LISTS busy)
        file(LOCK "${user}" GUARD FUNCTION)
        file(LOCK "${user}" RELEASE)
        file(REMOVE "${user}")
    endforeach()
endfunction()

# Takes the lock of the build directory build/NAME of the source for the rest
# of the run, saying once that it waits, as what, when another run holds it.
function(friday13_lock_build name who)
    friday13_lock("${friday13_source}/build/${name}.lock"
                  "${who}: waiting for the run that writes ${friday13_source}/build/${name} to end")
endfunction()

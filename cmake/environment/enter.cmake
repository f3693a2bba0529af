# Entering a build environment's root, and what of the caller's environment
# goes in.
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)

# The variables that reach every command in a root and every download: the
# ones that the builds read, and the proxies of the user's network.
set(friday13_passed_variables SOURCE_DATE_EPOCH CMAKE_BUILD_PARALLEL_LEVEL CTEST_PARALLEL_LEVEL
    FRIDAY13_ARCH http_proxy https_proxy no_proxy HTTP_PROXY HTTPS_PROXY NO_PROXY)

# The command, as a list, that runs what follows it in its own mount
# namespace, which dies with the caller (cmake/environment/isolated.sh).
set(friday13_isolated bash "${CMAKE_CURRENT_LIST_DIR}/isolated.sh")

# The command, as a list, that runs what follows it in root, with the
# source at /src (cmake/environment/enter.sh).
function(friday13_in_root root variable)
    set(keep "")
    foreach(name IN LISTS friday13_passed_variables)
        if(DEFINED ENV{${name}})
            list(APPEND keep "${name}=$ENV{${name}}")
        endif()
    endforeach()
    set(${variable} ${friday13_isolated} sh "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/enter.sh" "${root}"
        "${friday13_source}" ${keep} PARENT_SCOPE)
endfunction()

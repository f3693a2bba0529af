# The names of a release's downloads, for CPack: read from
# cmake/downloads.txt, their one home.
include_guard(GLOBAL)

# Sets variable to the files of version that what (a build target:
# linux-ARCH or a row of cmake/targets.txt) gives, as its row of
# cmake/downloads.txt names them.
function(friday13_downloads what version variable)
    set(arch ARCH)
    if(what MATCHES "^linux-(.+)$")
        set(arch "${CMAKE_MATCH_1}")
        set(what linux)
    endif()
    file(STRINGS "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/downloads.txt" row REGEX "^${what} ")
    if(NOT row)
        message(FATAL_ERROR "friday13_downloads: '${what}' is no row of cmake/downloads.txt")
    endif()
    string(REGEX REPLACE "^[^ ]+ +" "" names "${row}")
    string(REPLACE "VERSION" "${version}" names "${names}")
    string(REPLACE "ARCH" "${arch}" names "${names}")
    string(REPLACE "," ";" names "${names}")
    set(${variable} "${names}" PARENT_SCOPE)
endfunction()


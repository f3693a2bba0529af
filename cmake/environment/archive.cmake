# Where Debian's archive is.
include_guard(GLOBAL)

# Sets mirror and security to the addresses of Debian's archive and of its
# security archive: FRIDAY13_MIRROR and FRIDAY13_SECURITY_MIRROR where set,
# else those that this machine's own apt reads from its sources (one-line
# and deb822 alike, as apt itself lists them). Proxies are apt's own
# business: http_proxy and the rest reach it (cmake/environment/enter.cmake).
function(friday13_archive_addresses mirror_variable security_variable)
    set(mirror "$ENV{FRIDAY13_MIRROR}")
    set(security "$ENV{FRIDAY13_SECURITY_MIRROR}")
    if(NOT mirror OR NOT security)
        execute_process(COMMAND apt-get indextargets --format "$(LABEL) $(REPO_URI)" "Origin: Debian"
                        OUTPUT_VARIABLE targets ERROR_QUIET)
        string(REPLACE "\n" ";" targets "${targets}")
        foreach(target IN LISTS targets)
            if(NOT mirror AND target MATCHES "^Debian (.+)$")
                set(mirror "${CMAKE_MATCH_1}")
            elseif(NOT security AND target MATCHES "^Debian-Security (.+)$")
                set(security "${CMAKE_MATCH_1}")
            endif()
        endforeach()
    endif()
    if(NOT mirror OR NOT security)
        message(FATAL_ERROR "environment: this machine's apt names no Debian archive"
                            " and security archive (apt-get indextargets lists none, even after "
                            "apt-get update), so there is nowhere to make an environment from; "
                            "nothing was done. Set FRIDAY13_MIRROR to the archive's address "
                            "(http://HOST/debian) and FRIDAY13_SECURITY_MIRROR to its security "
                            "archive's (http://HOST/debian-security).")
    endif()
    string(REGEX REPLACE "/+$" "" mirror "${mirror}")
    string(REGEX REPLACE "/+$" "" security "${security}")
    set(${mirror_variable} "${mirror}" PARENT_SCOPE)
    set(${security_variable} "${security}" PARENT_SCOPE)
endfunction()

# The sources of suite at those addresses, one line each.
function(friday13_archive_sources suite variable)
    friday13_archive_addresses(mirror security)
    set(${variable} "deb ${mirror} ${suite} main" "deb ${mirror} ${suite}-updates main"
        "deb ${security} ${suite}-security main" PARENT_SCOPE)
endfunction()

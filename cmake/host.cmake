# This machine's Debian architecture, as the tables name it; "" where there
# is no dpkg.
include_guard(GLOBAL)

function(friday13_host_arch variable)
    execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE arch
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    set(${variable} "${arch}" PARENT_SCOPE)
endfunction()

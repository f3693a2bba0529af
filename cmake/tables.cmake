# Reads the tables beside this file, linux-architectures.txt,
# debian-releases.txt and targets.txt: the one place that names an
# architecture, a Debian release or another build target. Each row is a name and its columns, separated by spaces; the
# line that starts with "#:" names the columns.

# Sets variable to the names of the rows of cmake/TABLE.txt, variable_columns
# to the names of the columns after the name and, for each row NAME and
# each such column, NAME_COLUMN. A list column (a,b) becomes a list.
function(friday13_table table variable)
    set(file "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/${table}.txt")
    file(STRINGS "${file}" header REGEX "^#:")
    string(REGEX REPLACE "^#: *" "" header "${header}")
    string(REGEX REPLACE " +" ";" columns "${header}")
    list(POP_FRONT columns)
    if(NOT columns)
        message(FATAL_ERROR "${file}: no \"#:\" line names the columns")
    endif()
    file(STRINGS "${file}" rows REGEX "^[a-z]")
    set(names "")
    foreach(row IN LISTS rows)
        string(REGEX REPLACE " +" ";" row "${row}")
        list(POP_FRONT row name)
        list(APPEND names ${name})
        foreach(column value IN ZIP_LISTS columns row)
            string(REPLACE "," ";" value "${value}")
            set(${name}_${column} "${value}" PARENT_SCOPE)
        endforeach()
    endforeach()
    set(${variable} "${names}" PARENT_SCOPE)
    set(${variable}_columns "${columns}" PARENT_SCOPE)
endfunction()

# The tables by name: friday13_architectures sets ARCH_triplet, ARCH_qemu
# and ARCH_suite; friday13_debian_releases SUITE_number,
# SUITE_clean_systems and SUITE_apt_systems; friday13_other_targets
# TARGET_suite, TARGET_packages and TARGET_download.
macro(friday13_architectures variable)
    friday13_table(linux-architectures ${variable})
endmacro()
macro(friday13_debian_releases variable)
    friday13_table(debian-releases ${variable})
endmacro()
macro(friday13_other_targets variable)
    friday13_table(targets ${variable})
endmacro()

# This machine's Debian architecture, as the tables name it; "" where there
# is no dpkg.
function(friday13_host_arch variable)
    execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE arch
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    set(${variable} "${arch}" PARENT_SCOPE)
endfunction()

# Reads the tables beside this file, linux-architectures.txt and
# debian-releases.txt: the one place that names an architecture or a Debian
# release. Each row is a name and its columns, separated by spaces.

# Sets variable to the names of the rows of cmake/TABLE.txt and, for each
# row NAME and each column after the name, as the arguments after variable
# name them, NAME_COLUMN. A list column (a,b) becomes a list.
function(friday13_table table variable)
    file(STRINGS "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/${table}.txt" rows REGEX "^[a-z]")
    set(names "")
    foreach(row IN LISTS rows)
        string(REGEX REPLACE " +" ";" row "${row}")
        list(GET row 0 name)
        list(APPEND names ${name})
        list(SUBLIST row 1 -1 row)
        foreach(column value IN ZIP_LISTS ARGN row)
            string(REPLACE "," ";" value "${value}")
            set(${name}_${column} "${value}" PARENT_SCOPE)
        endforeach()
    endforeach()
    set(${variable} "${names}" PARENT_SCOPE)
endfunction()

# The tables by their columns: friday13_architectures sets ARCH_triplet,
# ARCH_qemu and ARCH_suite; friday13_debian_releases SUITE_number,
# SUITE_windows (windows or -) and SUITE_clean_systems.
macro(friday13_architectures variable)
    friday13_table(linux-architectures ${variable} triplet qemu suite)
endmacro()
macro(friday13_debian_releases variable)
    friday13_table(debian-releases ${variable} number windows clean_systems)
endmacro()

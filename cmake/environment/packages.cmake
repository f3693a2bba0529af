# The lists of packages: a root's own, /etc/friday13/packages in it, which
# names every package of the root, of its sysroots and of the C library's
# sources, and the versions that a build record pins. Each line is "PART
# NAME:ARCH VERSION [SOURCE]", PART being the root's architecture, a
# sysroot's, or "sources" for glibc-source. Read only here.
include_guard(GLOBAL)

# The root's list, relative to the root.
set(friday13_packages_file etc/friday13/packages)

# Sets variable to the lines of file; with PART, only those of that part,
# less the part; with NO_SOURCE, less the source package.
function(friday13_read_packages file variable)
    cmake_parse_arguments(PARSE_ARGV 2 arg "NO_SOURCE" "PART" "")
    file(STRINGS "${file}" lines)
    if(arg_NO_SOURCE)
        list(TRANSFORM lines REPLACE "^([^ ]+ [^ ]+ [^ ]+).*" "\\1")
    endif()
    if(DEFINED arg_PART)
        list(FILTER lines INCLUDE REGEX "^${arg_PART} ")
        list(TRANSFORM lines REPLACE "^[^ ]+ (.*)$" "\\1")
    endif()
    set(${variable} "${lines}" PARENT_SCOPE)
endfunction()

# Sets variable to the line of lines (of one part, as friday13_read_packages
# gives them with PART) that names package (NAME:ARCH), or to nothing.
function(friday13_find_package lines package variable)
    set(${variable} "" PARENT_SCOPE)
    foreach(line IN LISTS lines)
        string(FIND "${line}" "${package} " at)
        if(at EQUAL 0)
            set(${variable} "${line}" PARENT_SCOPE)
            return()
        endif()
    endforeach()
endfunction()

# Run inside a build environment's root (cmake/environment/check.cmake),
# which is read-only, with the check's own /tmp: its sources.list, and
# apt's lists and cache there. Writes /tmp/newer, a line "NAME: VERSION, now
# CANDIDATE" for each package of the root or of a sysroot of which the
# archive now serves another version, and nothing when it serves exactly the
# root's. Fails, with apt's lines, when the archive cannot be read: that is
# no answer.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)

set(apt_options -o Dir::Etc::SourceList=/tmp/sources.list -o Dir::State::Lists=/tmp/lists
    -o Dir::Cache=/tmp/cache -o Acquire::Languages=none)
execute_process(COMMAND apt-get ${apt_options} update -q --error-on=any RESULT_VARIABLE status
                OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${output}")
endif()
friday13_host_arch(host)
friday13_read_packages("/${friday13_packages_file}" lines NO_SOURCE)
set(names "")
foreach(line IN LISTS lines)
    string(REPLACE " " ";" line "${line}")
    list(GET line 0 part)
    list(GET line 1 package)
    list(GET line 2 version)
    if(part STREQUAL "sources")
        continue()
    endif()
    string(REGEX REPLACE ":(all|${host})$" "" package "${package}")
    list(APPEND names "${package}")
    set(have_${package} "${version}")
endforeach()
list(REMOVE_DUPLICATES names)
execute_process(COMMAND apt-cache ${apt_options} policy ${names} OUTPUT_VARIABLE policy
                COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCHALL "(^|\n)[^ \n][^\n]*:\n  Installed: [^\n]*\n  Candidate: [^\n]*" entries "${policy}")
set(newer "")
foreach(entry IN LISTS entries)
    string(REGEX MATCH "([^ \n]+):\n  Installed: [^\n]*\n  Candidate: ([^\n]*)" _ "${entry}")
    set(package "${CMAKE_MATCH_1}")
    set(candidate "${CMAKE_MATCH_2}")
    if(DEFINED have_${package} AND NOT candidate STREQUAL have_${package})
        string(APPEND newer "${package}: ${have_${package}}, now ${candidate}\n")
    endif()
endforeach()
file(WRITE /tmp/newer "${newer}")

# Whether an environment that is there may be used as it is.
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/archive.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/enter.cmake)

# Sets variable to TRUE when the environment of suite in dir is there,
# complete, of the current contents, with every file as its packages made it
# (ship/verify.py), and, with pinned (a file of "PART NAME:ARCH
# VERSION" lines, as a build record gives them), holds exactly those
# versions, in any order, or, without, holds exactly the newest ones that
# the archive serves; else to the reason it is not. With offline set, the
# archive is not asked. Stops, leaving the environment as it is, when the
# archive cannot be reached or read: that says nothing of its versions.
function(friday13_environment_check suite dir pinned offline variable)
    set(${variable} "it is not there" PARENT_SCOPE)
    if(NOT EXISTS "${dir}/${friday13_packages_file}")
        return()
    endif()
    friday13_debian_name(${suite} name)
    friday13_suite_contents(${suite} packages sysroots)
    file(READ "${dir}/etc/friday13/contents" made)
    if(NOT made STREQUAL "${packages}|${sysroots}\n")
        set(${variable} "it was made of other packages" PARENT_SCOPE)
        return()
    endif()

    # Beside the root, what only checks write: the report of the files that
    # differ, and apt's lists and sources for asking the archive.
    set(check "${dir}.check")
    file(MAKE_DIRECTORY "${check}/lists/partial" "${check}/cache/archives/partial")
    execute_process(COMMAND date +%s OUTPUT_VARIABLE start)
    execute_process(COMMAND ${friday13_python} -m ship verify "${dir}" "${check}/differ"
                    WORKING_DIRECTORY "${friday13_source}" RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "environment ${name}: ${dir} could not be checked against its "
                            "packages (status ${status}), as said above; it stays as it is")
    endif()
    execute_process(COMMAND date +%s OUTPUT_VARIABLE end)
    math(EXPR seconds "${end} - ${start}")
    file(STRINGS "${check}/differ" differ)
    if(differ)
        list(JOIN differ ", " differ)
        set(${variable} "these files differ from its packages' (dpkg --verify): ${differ}"
            PARENT_SCOPE)
        return()
    endif()
    message(STATUS "environment ${name}: every file of its packages is as they made it "
                   "(checked in ${seconds} s)")

    if(pinned)
        friday13_read_packages("${dir}/${friday13_packages_file}" have NO_SOURCE)
        friday13_read_packages("${pinned}" wanted NO_SOURCE)
        list(SORT have)
        list(SORT wanted)
        if(have STREQUAL wanted)
            set(${variable} TRUE PARENT_SCOPE)
        else()
            set(${variable} "its versions are not the build record's" PARENT_SCOPE)
        endif()
        return()
    endif()
    if(offline)
        set(${variable} TRUE PARENT_SCOPE)
        return()
    endif()
    # The address is the user's of today, not the one it was made from.
    friday13_archive_sources(${suite} sources)
    list(JOIN sources "\n" sources)
    file(WRITE "${check}/sources.list" "${sources}\n")
    file(REMOVE "${check}/newer")
    friday13_in_root("${dir}" prefix TMP "${check}")
    execute_process(COMMAND ${prefix} python3 -m ship newer RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "environment ${name}: the archive could not be reached (apt-get update "
                            "in ${dir} failed, as apt said above), so whether the environment "
                            "still has the newest versions is not known; it stays as it is. Once "
                            "the archive answers, the same command checks and uses it; with "
                            "FRIDAY13_OFFLINE=1 a command runs in it now, unchecked.")
    endif()
    file(READ "${check}/newer" newer)
    string(STRIP "${newer}" newer)
    if(newer)
        set(${variable} "the archive now serves other versions:\n${newer}" PARENT_SCOPE)
    else()
        set(${variable} TRUE PARENT_SCOPE)
    endif()
endfunction()

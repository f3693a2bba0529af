# Making an environment (friday13_environment_make, below). It is made
# under a temporary name and takes its own only once complete, and only
# when no command runs in the one it replaces, so that neither an
# interrupted run nor another run ever sees half of one.
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/archive.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/enter.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/locks.cmake)

# Removes dir, a root or what an interrupted run left of one. Its files are
# this user's, but some of its directories are not writable even by their
# owner.
function(friday13_remove_root dir)
    if(NOT EXISTS "${dir}")
        return()
    endif()
    execute_process(COMMAND chmod -R u+w "${dir}")
    file(REMOVE_RECURSE "${dir}")
endfunction()

# Removes from the package cache every package that no environment in the
# environments' directory was made from. Called with debs.lock held.
function(friday13_prune_cache)
    file(GLOB lists "${friday13_environments}/*/${friday13_packages_file}")
    set(keep "")
    foreach(list IN LISTS lists)
        friday13_read_packages("${list}" lines NO_SOURCE)
        foreach(line IN LISTS lines)
            # A root's own package is cached as NAME_VERSION_ARCH.deb, with
            # the epoch's colon written %3a.
            if(line MATCHES "^[^ ]+ ([^: ]+):([^ ]+) ([^ ]+)")
                string(REPLACE ":" "%3a" version "${CMAKE_MATCH_3}")
                list(APPEND keep "${CMAKE_MATCH_1}_${version}_${CMAKE_MATCH_2}.deb")
            endif()
        endforeach()
    endforeach()
    file(GLOB debs RELATIVE "${friday13_debs}" "${friday13_debs}/*.deb")
    set(removed 0)
    foreach(deb IN LISTS debs)
        if(NOT deb IN_LIST keep)
            file(REMOVE "${friday13_debs}/${deb}")
            math(EXPR removed "${removed} + 1")
        endif()
    endforeach()
    list(LENGTH debs count)
    math(EXPR count "${count} - ${removed}")
    message(STATUS "environment: the package cache ${friday13_debs} keeps the ${count} packages "
                   "that the environments were made of, ${removed} removed")
endfunction()

# Makes the environment of suite in dir, replacing the one there; with
# pinned (see friday13_environment_check), at exactly those versions, even
# where the archive now serves newer ones. Called with dir.lock held.
#
# mmdebstrap makes the root in its unshare mode, which needs no privilege,
# and streams it as a tarball, which is unpacked with every file this
# user's: in bubblewrap's user namespace they are root's again. Its hooks
# take the package cache in, checked (ship/cache.py),
# and out again. Then, in the new root, ship/sysroots.py
# adds the sysroots, the C library's sources and the list of packages.
function(friday13_environment_make suite dir pinned)
    friday13_debian_name(${suite} name)
    friday13_host_arch(host)
    friday13_suite_contents(${suite} packages sysroots)
    get_filename_component(parent "${dir}" DIRECTORY)
    get_filename_component(base "${dir}" NAME)
    set(new "${parent}/.${base}.new")
    if(EXISTS "${new}")
        message(STATUS "environment ${name}: removing ${new}, which an interrupted run left")
        friday13_remove_root("${new}")
    endif()
    file(MAKE_DIRECTORY "${new}" "${friday13_debs}")

    set(include ${packages})
    set(options "")
    if(pinned)
        # Every package of the pinned root at its version.
        friday13_read_packages("${pinned}" lines PART ${host} NO_SOURCE)
        set(include "")
        foreach(line IN LISTS lines)
            string(REPLACE " " ";" line "${line}")
            list(GET line 0 package)
            list(GET line 1 version)
            string(REGEX REPLACE ":(all|${host})$" "" package "${package}")
            list(APPEND include "${package}=${version}")
        endforeach()
        set(options "--aptopt=APT::Get::allow-downgrades \"true\"")
    endif()
    list(JOIN include "," include)
    friday13_archive_sources(${suite} sources)
    set(cache_lock "${friday13_debs}.lock")
    set(waiting "environment ${name}: waiting for another run that uses the package cache ${friday13_debs}")
    friday13_lock("${cache_lock}" "${waiting}")
    # The hook finds the cache here.
    set(ENV{FRIDAY13_DEBS} "${friday13_debs}")
    # In a root entered by bubblewrap, an ordinary user has one id: apt cannot
    # change to its own user for downloads there.
    execute_process(
        COMMAND ${friday13_closed_descriptors} mmdebstrap --mode=unshare --variant=apt
                --architectures=${host} "--include=${include}" ${options}
                "--aptopt=APT::Sandbox::User \"root\"" --skip=download/empty
                --skip=essential/unlink --skip=cleanup/apt/lists
                "--setup-hook=mkdir -p \"$1/var/cache/apt/archives\""
                "--setup-hook=sync-in '${friday13_debs}' /var/cache/apt/archives"
                "--setup-hook=${friday13_source}/ship/hook"
                "--customize-hook=sync-out /var/cache/apt/archives '${friday13_debs}'"
                "--customize-hook=rm -f \"$1\"/var/cache/apt/archives/*.deb"
                ${suite} - ${sources}
        COMMAND tar -x --preserve-permissions --no-same-owner --exclude=./dev/?* -C "${new}"
        RESULTS_VARIABLE statuses)
    friday13_unlock("${cache_lock}")
    if(NOT statuses MATCHES "^0;0$")
        friday13_remove_root("${new}")
        message(FATAL_ERROR "environment ${name} ${host}: the archive failed, or mmdebstrap could "
                            "not make the root (mmdebstrap and tar: status ${statuses}), as apt "
                            "and mmdebstrap said above; no environment was made")
    endif()
    # Where bubblewrap mounts the source.
    file(MAKE_DIRECTORY "${new}/src")

    file(MAKE_DIRECTORY "${new}/etc/friday13")
    set(pin "")
    if(pinned)
        file(COPY_FILE "${pinned}" "${new}/etc/friday13/pinned")
        set(pin --pinned /etc/friday13/pinned)
    endif()
    friday13_in_root("${new}" prefix WRITABLE)
    execute_process(COMMAND ${prefix} python3 -m ship sysroots --suite ${suite} ${pin} ${sysroots}
                    RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        friday13_remove_root("${new}")
        message(FATAL_ERROR "environment ${name}: its sysroots or C library sources could not be "
                            "made (status ${status}), as said above; no environment was made")
    endif()
    file(WRITE "${new}/etc/friday13/contents" "${packages}|${sysroots}\n")

    friday13_environment_wait_for_users("${dir}" "${name}")
    friday13_remove_root("${dir}")
    file(RENAME "${new}" "${dir}")
    friday13_read_packages("${dir}/${friday13_packages_file}" lines)
    list(LENGTH lines count)
    message(STATUS "environment ${name}: made in ${dir}, ${count} packages")
    friday13_lock("${cache_lock}" "${waiting}")
    friday13_prune_cache()
    friday13_unlock("${cache_lock}")
endfunction()

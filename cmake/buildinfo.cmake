# The build record of a release, friday13-VERSION.buildinfo, in the manner of
# deb-buildinfo(5): the commit, the SOURCE_DATE_EPOCH, the checksum of every
# other artifact and every package, at its exact version, of every build
# environment that made their bytes. Nothing in it varies by machine (no
# path, date or host name), so the same commit and environments give the
# same bytes. Included by release.cmake.
include(${CMAKE_CURRENT_LIST_DIR}/environment/packages.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/tables.cmake)

# Writes the build record to file: artifacts are the names of the files in
# dir that it gives the checksums of; suites the environments' Debian
# releases and lists their lists of packages (/etc/friday13/packages), in
# the same order.
#
# Each environment gives a field per part of it, "Installed-Build-Depends-"
# followed by the Debian release and the part: the root's own architecture
# for its packages (amd64), each sysroot's architecture for the packages
# unpacked there, and "sources" for the glibc-source versions that the
# release carries; a line for each package, "NAME:ARCH (= VERSION)".
function(friday13_buildinfo_write file dir version commit epoch suites lists artifacts)
    friday13_host_arch(arch)
    set(sums "")
    foreach(name IN LISTS artifacts)
        file(SHA256 "${dir}/${name}" hash)
        file(SIZE "${dir}/${name}" size)
        string(APPEND sums " ${hash} ${size} ${name}\n")
    endforeach()
    set(environments "")
    foreach(suite list IN ZIP_LISTS suites lists)
        friday13_read_packages("${list}" lines NO_SOURCE)
        set(groups "")
        foreach(line IN LISTS lines)
            string(REPLACE " " ";" line "${line}")
            list(GET line 0 group)
            list(GET line 1 name)
            list(GET line 2 package_version)
            list(APPEND groups "${group}")
            list(APPEND packages_${group} " ${name} (= ${package_version})")
        endforeach()
        list(REMOVE_DUPLICATES groups)
        # The root's first, then the sysroots', then the sources.
        list(REMOVE_ITEM groups ${arch} sources)
        foreach(group IN ITEMS ${arch} ${groups} sources)
            list(JOIN packages_${group} ",\n" depends)
            string(APPEND environments "Installed-Build-Depends-${suite}-${group}:\n${depends}\n")
            unset(packages_${group})
        endforeach()
    endforeach()
    list(JOIN suites " " suites)
    file(WRITE "${file}" "Format: 1.0
Source: friday13
Version: ${version}
Git-Commit: ${commit}
Build-Architecture: ${arch}
Build-Environments: ${suites}
Checksums-Sha256:
${sums}${environments}Environment:
 LC_ALL=\"C\"
 SOURCE_DATE_EPOCH=\"${epoch}\"
 TZ=\"UTC\"
")
endfunction()

# Reads a build record: sets buildinfo_commit, buildinfo_epoch,
# buildinfo_suites, buildinfo_checksums ("NAME=SHA256" each) and, for each
# suite, buildinfo_packages_SUITE: its packages as "PART NAME VERSION" lines.
function(friday13_buildinfo_read file)
    if(NOT EXISTS "${file}")
        message(FATAL_ERROR "release: the build record ${file} is not there")
    endif()
    file(STRINGS "${file}" lines)
    set(field "")
    set(checksums "")
    set(suites "")
    foreach(line IN LISTS lines)
        if(line MATCHES "^([A-Za-z0-9-]+):(.*)")
            set(field "${CMAKE_MATCH_1}")
            string(STRIP "${CMAKE_MATCH_2}" value)
            if(field STREQUAL "Git-Commit")
                set(buildinfo_commit "${value}" PARENT_SCOPE)
            elseif(field STREQUAL "Build-Environments")
                string(REPLACE " " ";" suites "${value}")
            endif()
        elseif(field STREQUAL "Checksums-Sha256" AND line MATCHES "^ ([0-9a-f]+) [0-9]+ (.+)$")
            list(APPEND checksums "${CMAKE_MATCH_2}=${CMAKE_MATCH_1}")
        elseif(field MATCHES "^Installed-Build-Depends-([a-z]+)-([a-z0-9]+)$")
            set(suite "${CMAKE_MATCH_1}")
            set(group "${CMAKE_MATCH_2}")
            if(line MATCHES "^ ([^ ]+) \\(= ([^)]+)\\)")
                string(APPEND packages_${suite} "${group} ${CMAKE_MATCH_1} ${CMAKE_MATCH_2}\n")
            endif()
        elseif(field STREQUAL "Environment" AND line MATCHES "^ SOURCE_DATE_EPOCH=\"([0-9]+)\"")
            set(buildinfo_epoch "${CMAKE_MATCH_1}" PARENT_SCOPE)
        endif()
    endforeach()
    if(NOT suites OR NOT checksums)
        message(FATAL_ERROR "release: ${file} is not a build record of friday13's")
    endif()
    foreach(suite IN LISTS suites)
        if(NOT packages_${suite})
            message(FATAL_ERROR "release: ${file} records no package of the environment ${suite}")
        endif()
        set(buildinfo_packages_${suite} "${packages_${suite}}" PARENT_SCOPE)
    endforeach()
    set(buildinfo_suites "${suites}" PARENT_SCOPE)
    set(buildinfo_checksums "${checksums}" PARENT_SCOPE)
endfunction()

# Sets variable to the artifacts in dir whose checksum differs from the
# record's, or that are missing from either.
function(friday13_buildinfo_compare_checksums dir artifacts variable)
    set(differ "")
    set(recorded "")
    foreach(entry IN LISTS buildinfo_checksums)
        string(REGEX MATCH "^([^=]+)=(.*)" _ "${entry}")
        list(APPEND recorded "${CMAKE_MATCH_1}")
        set(hash "missing")
        if(EXISTS "${dir}/${CMAKE_MATCH_1}")
            file(SHA256 "${dir}/${CMAKE_MATCH_1}" hash)
        endif()
        if(NOT hash STREQUAL CMAKE_MATCH_2)
            list(APPEND differ "${CMAKE_MATCH_1}")
        endif()
    endforeach()
    foreach(name IN LISTS artifacts)
        if(NOT name IN_LIST recorded)
            list(APPEND differ "${name}")
        endif()
    endforeach()
    set(${variable} "${differ}" PARENT_SCOPE)
endfunction()

# The build record of a release, friday13-VERSION.buildinfo, in the fields of
# deb-buildinfo(5): the commit, the SOURCE_DATE_EPOCH, the checksum of every
# other artifact and the exact Debian package of every file that made their
# bytes. Nothing in it varies by machine (no path, date or host name), so the
# same commit and packages give the same bytes. Included by release.cmake.
include(${CMAKE_CURRENT_LIST_DIR}/notices.cmake)

# The packages, as "NAME VERSION SOURCE", of the tools that the builds in
# ARGN used (the compiler and binutils from each one's CMake cache, and the
# programs the compiler runs), of the release's own tools, and of every file
# their links and notices used (each build's link records).
function(friday13_buildinfo_packages variable)
    set(tools "${CMAKE_COMMAND}" "${CMAKE_CPACK_COMMAND}")
    foreach(tool IN ITEMS git gzip tar xz dpkg-deb dpkg-shlibdeps)
        find_program(path_${tool} ${tool} NO_CACHE REQUIRED)
        list(APPEND tools "${path_${tool}}")
    endforeach()
    set(records "")
    foreach(build IN LISTS ARGN)
        # The compiler a toolchain file names is not in the cache, but in
        # what CMake found out about it.
        file(GLOB found_compiler "${build}/CMakeFiles/*/CMakeCXXCompiler.cmake")
        file(STRINGS "${found_compiler}" compiler REGEX "^set\\(CMAKE_(CXX_COMPILER|AR|RANLIB|LINKER) ")
        file(STRINGS "${build}/CMakeCache.txt" cache REGEX "^CMAKE_(STRIP|OBJCOPY|OBJDUMP|RC_COMPILER):")
        foreach(entry IN LISTS compiler cache)
            string(REGEX REPLACE "^set\\([A-Z_]+ \"([^\"]*)\"\\)$" "\\1" path "${entry}")
            string(REGEX REPLACE "^[A-Z_]+:[A-Z]+=" "" path "${path}")
            if(IS_ABSOLUTE "${path}")
                list(APPEND tools "${path}")
            endif()
            if(entry MATCHES "^set\\(CMAKE_CXX_COMPILER ")
                foreach(program IN ITEMS cc1plus collect2 as ld)
                    execute_process(COMMAND "${path}" -print-prog-name=${program}
                                    OUTPUT_VARIABLE found OUTPUT_STRIP_TRAILING_WHITESPACE)
                    if(IS_ABSOLUTE "${found}")
                        list(APPEND tools "${found}")
                    endif()
                endforeach()
            endif()
        endforeach()
        file(GLOB linked "${build}/notices/*.packages")
        foreach(file IN LISTS linked)
            file(STRINGS "${file}" lines)
            list(APPEND records ${lines})
        endforeach()
    endforeach()
    foreach(tool IN LISTS tools)
        file(REAL_PATH "${tool}" tool)
        friday13_package_of("${tool}" package)
        list(APPEND records "${package}")
    endforeach()
    list(REMOVE_DUPLICATES records)
    list(SORT records)
    set(${variable} "${records}" PARENT_SCOPE)
endfunction()

# Writes the record to file: artifacts are the names of the files in dir that
# it gives the checksums of, packages the list from friday13_buildinfo_packages.
function(friday13_buildinfo_write file dir version commit epoch packages artifacts)
    execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE arch
                    OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    set(sums "")
    foreach(name IN LISTS artifacts)
        file(SHA256 "${dir}/${name}" hash)
        file(SIZE "${dir}/${name}" size)
        string(APPEND sums " ${hash} ${size} ${name}\n")
    endforeach()
    set(depends "")
    foreach(record IN LISTS packages)
        string(REGEX REPLACE "^([^ ]+) ([^ ]+) .*" " \\1 (= \\2)" record "${record}")
        list(APPEND depends "${record}")
    endforeach()
    list(JOIN depends ",\n" depends)
    file(WRITE "${file}" "Format: 1.0
Source: friday13
Version: ${version}
Git-Commit: ${commit}
Build-Architecture: ${arch}
Checksums-Sha256:
${sums}Installed-Build-Depends:
${depends}
Environment:
 LC_ALL=\"C\"
 SOURCE_DATE_EPOCH=\"${epoch}\"
 TZ=\"UTC\"
")
endfunction()

# Reads a record: sets buildinfo_commit, buildinfo_epoch, buildinfo_packages
# ("NAME=VERSION" each) and buildinfo_checksums ("NAME=SHA256" each).
function(friday13_buildinfo_read file)
    if(NOT EXISTS "${file}")
        message(FATAL_ERROR "release: the build record ${file} is not there")
    endif()
    file(STRINGS "${file}" lines)
    set(field "")
    set(packages "")
    set(checksums "")
    foreach(line IN LISTS lines)
        if(line MATCHES "^([A-Za-z0-9-]+):(.*)")
            set(field "${CMAKE_MATCH_1}")
            string(STRIP "${CMAKE_MATCH_2}" value)
            if(field STREQUAL "Git-Commit")
                set(buildinfo_commit "${value}" PARENT_SCOPE)
            endif()
        elseif(field STREQUAL "Checksums-Sha256" AND line MATCHES "^ ([0-9a-f]+) [0-9]+ (.+)$")
            list(APPEND checksums "${CMAKE_MATCH_2}=${CMAKE_MATCH_1}")
        elseif(field STREQUAL "Installed-Build-Depends" AND line MATCHES "^ ([^ ]+) \\(= ([^)]+)\\)")
            list(APPEND packages "${CMAKE_MATCH_1}=${CMAKE_MATCH_2}")
        elseif(field STREQUAL "Environment" AND line MATCHES "^ SOURCE_DATE_EPOCH=\"([0-9]+)\"")
            set(buildinfo_epoch "${CMAKE_MATCH_1}" PARENT_SCOPE)
        endif()
    endforeach()
    if(NOT packages OR NOT checksums)
        message(FATAL_ERROR "release: ${file} is not a build record of friday13's")
    endif()
    set(buildinfo_packages "${packages}" PARENT_SCOPE)
    set(buildinfo_checksums "${checksums}" PARENT_SCOPE)
endfunction()

# Prints each package of the record whose version on this machine differs.
function(friday13_buildinfo_compare_packages)
    set(count 0)
    foreach(entry IN LISTS buildinfo_packages)
        string(REGEX MATCH "^([^=]+)=(.*)" _ "${entry}")
        set(name "${CMAKE_MATCH_1}")
        set(wanted "${CMAKE_MATCH_2}")
        execute_process(COMMAND dpkg-query -W -f=\${Version} "${name}" OUTPUT_VARIABLE found
                        ERROR_QUIET)
        if(NOT found)
            set(found "not installed")
        endif()
        if(NOT found STREQUAL wanted)
            message(STATUS "buildinfo: ${name}: wanted ${wanted}, found ${found}")
            math(EXPR count "${count} + 1")
        endif()
    endforeach()
    list(LENGTH buildinfo_packages total)
    message(STATUS "buildinfo: ${count} of the ${total} packages differ from this machine's")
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

# The build environments. Every program that friday13 ships is built and
# tested in a root that mmdebstrap makes from one Debian release's main,
# updates and security suites, at the newest versions they serve, and never
# with the build machine's own packages. One root for each release that
# cmake/linux-architectures.txt names: its compilers (the native one, a cross
# compiler for each of its other architectures, and mingw-w64 and wine in the
# release that builds for Windows) and, in /sysroot/ARCH, each other
# architecture's C library and runtime unpacked from that release's own
# packages of it.
#
# From the root of the source, as root, on a Debian amd64 machine that has
# mmdebstrap:
#
#     cmake -P cmake/environment.cmake PRESET                  (its workflow)
#     cmake -P cmake/environment.cmake -- PRESET COMMAND...    (any command)
#
# runs in the environment of that preset (linux-ARCH or windows), with the
# source at /src, making the environment first, or reusing it while the
# archive still serves exactly its versions. Environments live in
# /var/cache/friday13 (or FRIDAY13_ENVIRONMENTS), the packages they were
# made of in its debs/ (or FRIDAY13_DEBS), so that making one again
# downloads only what changed.
# Included by release.cmake for the same functions.
cmake_minimum_required(VERSION 3.25)

# Debian's releases by code name, with their numbers.
set(friday13_debian_numbers bookworm=12 trixie=13)
# The release whose mingw-w64 and wine build and test the Windows program.
set(friday13_windows_release trixie)
set(friday13_mirror http://deb.debian.org/debian)
set(friday13_security_mirror http://deb.debian.org/debian-security)
# What every root holds; the cross compilers come from the table.
set(friday13_root_packages cmake file g++ make dpkg-dev git googletest libgtest-dev qemu-user strace
    valgrind xz-utils)
set(friday13_windows_packages g++-mingw-w64-x86-64-posix wine wine64)
# What a sysroot holds: the C library with its headers, and the C++ runtime
# that the tests need under qemu.
set(friday13_sysroot_packages libc6 libc6-dev linux-libc-dev libgcc-s1 libstdc++6)

get_filename_component(friday13_source "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
if(DEFINED ENV{FRIDAY13_ENVIRONMENTS})
    set(friday13_environments "$ENV{FRIDAY13_ENVIRONMENTS}")
else()
    set(friday13_environments /var/cache/friday13)
endif()
if(DEFINED ENV{FRIDAY13_DEBS})
    set(friday13_debs "$ENV{FRIDAY13_DEBS}")
else()
    set(friday13_debs "${friday13_environments}/debs")
endif()

# "Debian 13 (trixie)" for trixie.
function(friday13_debian_name release variable)
    foreach(entry IN LISTS friday13_debian_numbers)
        if(entry MATCHES "^${release}=(.*)")
            set(${variable} "Debian ${CMAKE_MATCH_1} (${release})" PARENT_SCOPE)
            return()
        endif()
    endforeach()
    message(FATAL_ERROR "environment: ${release} is not a Debian release this project knows")
endfunction()

# The table's rows: sets ARCH_release, ARCH_triplet and ARCH_qemu for each
# architecture, and variable to the architectures.
macro(friday13_architectures variable)
    file(STRINGS "${friday13_source}/cmake/linux-architectures.txt" _rows REGEX "^[a-z]")
    set(${variable} "")
    foreach(_row IN LISTS _rows)
        string(REGEX REPLACE " +" ";" _row "${_row}")
        list(GET _row 0 _arch)
        list(GET _row 1 ${_arch}_triplet)
        list(GET _row 2 ${_arch}_qemu)
        list(GET _row 3 ${_arch}_release)
        list(APPEND ${variable} ${_arch})
    endforeach()
endmacro()

function(friday13_host_arch variable)
    execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE arch
                    OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    set(${variable} "${arch}" PARENT_SCOPE)
endfunction()

# The release that builds preset (linux-ARCH or windows).
function(friday13_preset_release preset variable)
    friday13_architectures(arches)
    if(preset STREQUAL "windows")
        set(${variable} "${friday13_windows_release}" PARENT_SCOPE)
    elseif(preset MATCHES "^linux-(.+)$" AND CMAKE_MATCH_1 IN_LIST arches)
        set(${variable} "${${CMAKE_MATCH_1}_release}" PARENT_SCOPE)
    else()
        list(TRANSFORM arches PREPEND linux-)
        list(JOIN arches ", " arches)
        message(FATAL_ERROR "environment: '${preset}' is not built in an environment; "
                            "name one of: ${arches}, windows")
    endif()
endfunction()

# The root's packages and the sysroots' architectures for release.
function(friday13_release_contents release packages_variable sysroots_variable)
    friday13_architectures(arches)
    friday13_host_arch(host)
    set(packages ${friday13_root_packages})
    set(sysroots "")
    foreach(arch IN LISTS arches)
        if(${arch}_release STREQUAL release AND NOT arch STREQUAL host)
            list(APPEND packages g++-${${arch}_triplet})
            list(APPEND sysroots ${arch})
        endif()
    endforeach()
    if(release STREQUAL friday13_windows_release)
        list(APPEND packages ${friday13_windows_packages})
    endif()
    set(${packages_variable} "${packages}" PARENT_SCOPE)
    set(${sysroots_variable} "${sysroots}" PARENT_SCOPE)
endfunction()

# The command, as a list, that runs what follows it in root with the source
# at /src: in a mount namespace of its own, so that its mounts go with it,
# and with nothing of the caller's environment but the few variables that
# the builds read.
function(friday13_in_root root variable)
    set(keep "")
    foreach(name IN ITEMS SOURCE_DATE_EPOCH CMAKE_BUILD_PARALLEL_LEVEL CTEST_PARALLEL_LEVEL)
        if(DEFINED ENV{${name}})
            list(APPEND keep "${name}=$ENV{${name}}")
        endif()
    endforeach()
    # (No semicolon in the script: it would split the list.)
    set(${variable} unshare --mount --propagation private --fork -- sh -ec [[
root=$1 source=$2
shift 2
mount --rbind /dev "$root/dev"
mount -t proc proc "$root/proc"
mount --bind "$source" "$root/src"
cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
exec chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C TZ=UTC "$@"
]] sh "${root}" "${friday13_source}" ${keep} sh -c "cd /src && exec \"\$@\"" sh PARENT_SCOPE)
endfunction()

# The lines of apt's and mmdebstrap's output that say what failed: the
# packages and versions that the archive did not have, or would not
# install together.
function(friday13_archive_errors output variable)
    string(REGEX MATCHALL "(^|\n)(E: [^\n]*|[^\n]*(Err:|is not installable|404 )[^\n]*)" lines
           "${output}")
    list(TRANSFORM lines STRIP)
    # mmdebstrap's own summary repeats apt's whole command line.
    list(FILTER lines EXCLUDE REGEX "^E: (setup failed|mmdebstrap failed)")
    list(REMOVE_DUPLICATES lines)
    list(JOIN lines "\n  " lines)
    set(${variable} "${lines}" PARENT_SCOPE)
endfunction()

# Removes dir, a root or what an interrupted run left of one, after
# unmounting whatever is still mounted below it (mmdebstrap mounts /dev and
# /proc there while it works), so that nothing of the machine's goes too.
function(friday13_remove_root dir)
    if(NOT EXISTS "${dir}")
        return()
    endif()
    file(STRINGS /proc/self/mounts mounts)
    set(below "")
    foreach(mount IN LISTS mounts)
        string(REPLACE " " ";" mount "${mount}")
        list(GET mount 1 point)
        string(FIND "${point}" "${dir}/" at)
        if(at EQUAL 0)
            list(PREPEND below "${point}")
        endif()
    endforeach()
    foreach(point IN LISTS below)
        execute_process(COMMAND umount --lazy "${point}" RESULT_VARIABLE status)
        if(NOT status EQUAL 0)
            message(FATAL_ERROR "environment: ${point} is still mounted, so ${dir} stays")
        endif()
    endforeach()
    file(REMOVE_RECURSE "${dir}")
endfunction()

# Whether the environment in dir is there, complete, of the current
# contents, and (with a record) at the recorded versions or (without one)
# at the newest versions the archive serves: sets variable to TRUE or to the
# reason it is not.
function(friday13_environment_usable release dir record variable)
    set(${variable} "it is not there" PARENT_SCOPE)
    if(NOT EXISTS "${dir}/etc/friday13/record")
        return()
    endif()
    friday13_release_contents(${release} packages sysroots)
    file(READ "${dir}/etc/friday13/contents" made)
    if(NOT made STREQUAL "${packages}|${sysroots}\n")
        set(${variable} "it was made of other packages" PARENT_SCOPE)
        return()
    endif()
    if(record)
        file(READ "${dir}/etc/friday13/record" have)
        string(REGEX REPLACE "([^ \n]+ [^ \n]+ [^ \n]+) [^\n]*" "\\1" have "${have}")
        file(READ "${record}" wanted)
        if(have STREQUAL wanted)
            set(${variable} TRUE PARENT_SCOPE)
        else()
            set(${variable} "its versions are not the record's" PARENT_SCOPE)
        endif()
        return()
    endif()
    friday13_in_root("${dir}" prefix)
    execute_process(COMMAND ${prefix} cmake -DFRIDAY13_ENVIRONMENT_STEP=compare
                            -P /src/cmake/environment.cmake
                    RESULT_VARIABLE status OUTPUT_VARIABLE newer ERROR_VARIABLE newer)
    if(status EQUAL 0)
        set(${variable} TRUE PARENT_SCOPE)
    else()
        string(STRIP "${newer}" newer)
        set(${variable} "the archive now serves other versions:\n${newer}" PARENT_SCOPE)
    endif()
endfunction()

# Makes the environment of release in dir unless a usable one is there;
# with a record (a file of "PART NAME:ARCH VERSION" lines, as a root's
# /etc/friday13/record has them less their source), at exactly those
# versions. It is made under a
# temporary name and takes its own only when complete, so that an
# interrupted run leaves nothing that a later one would take.
function(friday13_environment release dir record)
    friday13_debian_name(${release} name)
    friday13_environment_usable(${release} "${dir}" "${record}" usable)
    if(usable STREQUAL "TRUE")
        if(record)
            message(STATUS "environment ${name}: reused ${dir}: it has the record's versions")
        else()
            message(STATUS "environment ${name}: reused ${dir}: the archive still serves "
                           "exactly its versions")
        endif()
        return()
    endif()
    message(STATUS "environment ${name}: making it in ${dir}, since ${usable}")
    friday13_host_arch(host)
    friday13_release_contents(${release} packages sysroots)
    get_filename_component(parent "${dir}" DIRECTORY)
    get_filename_component(base "${dir}" NAME)
    set(new "${parent}/.${base}.new")
    set(cache "${friday13_debs}")
    friday13_remove_root("${new}")
    file(MAKE_DIRECTORY "${parent}" "${cache}")

    set(include ${packages})
    set(options "")
    if(record)
        # Every package of the record's root at its version, even where the
        # archive now has a newer one.
        file(STRINGS "${record}" lines REGEX "^${host} ")
        set(include "")
        foreach(line IN LISTS lines)
            string(REPLACE " " ";" line "${line}")
            list(GET line 1 package)
            list(GET line 2 version)
            string(REGEX REPLACE ":(all|${host})$" "" package "${package}")
            list(APPEND include "${package}=${version}")
        endforeach()
        set(options "--aptopt=APT::Get::allow-downgrades \"true\"")
    endif()
    list(JOIN include "," include)
    find_program(mmdebstrap mmdebstrap NO_CACHE)
    if(NOT mmdebstrap)
        message(FATAL_ERROR "environment ${name}: mmdebstrap is missing: install Debian's "
                            "package mmdebstrap")
    endif()
    execute_process(
        COMMAND "${mmdebstrap}" --variant=apt --architectures=${host} "--include=${include}"
                ${options} --skip=download/empty --skip=essential/unlink --skip=cleanup/apt/lists
                "--setup-hook=mkdir -p \"$1/var/cache/apt/archives\" \"$1/src\""
                "--setup-hook=sync-in '${cache}' /var/cache/apt/archives"
                "--customize-hook=sync-out /var/cache/apt/archives '${cache}'"
                "--customize-hook=rm -f \"$1\"/var/cache/apt/archives/*.deb"
                ${release} "${new}"
                "deb ${friday13_mirror} ${release} main"
                "deb ${friday13_mirror} ${release}-updates main"
                "deb ${friday13_security_mirror} ${release}-security main"
        RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output
        ECHO_OUTPUT_VARIABLE ECHO_ERROR_VARIABLE)
    if(NOT status EQUAL 0)
        friday13_archive_errors("${output}" errors)
        message(FATAL_ERROR "environment ${name} ${host}: the archive failed; no environment "
                            "was made:\n  ${errors}")
    endif()

    # The sysroots, the C library's sources and the record, made inside.
    file(MAKE_DIRECTORY "${new}/etc/friday13")
    set(wanted "")
    if(record)
        file(COPY_FILE "${record}" "${new}/etc/friday13/wanted")
        set(wanted -DWANTED=/etc/friday13/wanted)
    endif()
    list(JOIN sysroots " " arches)
    friday13_in_root("${new}" prefix)
    execute_process(COMMAND ${prefix} cmake -DFRIDAY13_ENVIRONMENT_STEP=inside
                            "-DRELEASE=${release}" "-DSYSROOTS=${arches}" ${wanted}
                            -P /src/cmake/environment.cmake
                    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output
                    ECHO_OUTPUT_VARIABLE ECHO_ERROR_VARIABLE)
    if(NOT status EQUAL 0)
        string(REGEX MATCH "environment [^\n]*: the archive failed[^\n]*" what "${output}")
        if(NOT what)
            set(what "environment ${name}: making its sysroots failed")
        endif()
        friday13_archive_errors("${output}" errors)
        message(FATAL_ERROR "${what}; no environment was made:\n  ${errors}")
    endif()
    file(WRITE "${new}/etc/friday13/contents" "${packages}|${sysroots}\n")
    friday13_remove_root("${dir}")
    file(RENAME "${new}" "${dir}")
    file(STRINGS "${dir}/etc/friday13/record" lines)
    list(LENGTH lines count)
    message(STATUS "environment ${name}: made in ${dir}, ${count} packages")
endfunction()

if(NOT CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    return()
endif()

# Inside a root: the packages that make it, as "ARCH NAME VERSION SOURCE"
# lines, ARCH being the root's own architecture for its own packages and
# the sysroot's for those unpacked there.
function(friday13_root_record variable)
    friday13_host_arch(host)
    execute_process(COMMAND dpkg-query -W "-f=${host} \${Package}:\${Architecture} \${Version} \${source:Package}\n"
                    OUTPUT_VARIABLE lines COMMAND_ERROR_IS_FATAL ANY)
    string(REGEX REPLACE "\n$" "" lines "${lines}")
    string(REPLACE "\n" ";" lines "${lines}")
    set(${variable} "${lines}" PARENT_SCOPE)
endfunction()

# The version of package that the record's line for arch names, or nothing.
function(friday13_wanted_version lines arch package variable)
    set(${variable} "" PARENT_SCOPE)
    foreach(line IN LISTS lines)
        string(REPLACE " " ";" line "${line}")
        list(GET line 0 line_arch)
        list(GET line 1 line_package)
        if(line_arch STREQUAL arch AND line_package STREQUAL package)
            list(GET line 2 version)
            set(${variable} "${version}" PARENT_SCOPE)
        endif()
    endforeach()
endfunction()

# Downloads the requests (NAME[:ARCH][=VERSION] each) of arch into dir, all
# at once; sets variable to their files, in the same order. Stops, naming the
# release, the architecture and the packages, when the archive fails.
function(friday13_download arch requests dir variable)
    file(MAKE_DIRECTORY "${dir}")
    execute_process(COMMAND chmod 777 "${dir}")
    execute_process(COMMAND apt-get download -q ${requests} WORKING_DIRECTORY "${dir}"
                    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
    set(debs "")
    set(missing "")
    foreach(request IN LISTS requests)
        string(REGEX REPLACE "[:=].*" "" base "${request}")
        file(GLOB found "${dir}/${base}_*.deb")
        if(found)
            list(APPEND debs "${found}")
        else()
            list(APPEND missing "${request}")
        endif()
    endforeach()
    if(NOT status EQUAL 0 OR missing)
        friday13_debian_name(${RELEASE} release)
        friday13_archive_errors("${output}" errors)
        list(JOIN requests " " requests)
        message(FATAL_ERROR "environment ${release} ${arch}: the archive failed for ${requests}:\n  ${errors}")
    endif()
    set(${variable} "${debs}" PARENT_SCOPE)
endfunction()

# A package's fields, as "NAME:ARCH VERSION SOURCE".
function(friday13_deb_fields deb variable)
    execute_process(COMMAND dpkg-deb --show "--showformat=\${Package}:\${Architecture} \${Version} \${source:Package}"
                    "${deb}" OUTPUT_VARIABLE fields COMMAND_ERROR_IS_FATAL ANY)
    set(${variable} "${fields}" PARENT_SCOPE)
endfunction()

if(FRIDAY13_ENVIRONMENT_STEP STREQUAL "inside")
    friday13_debian_name(${RELEASE} name)
    friday13_host_arch(host)
    set(wanted "")
    if(DEFINED WANTED)
        file(STRINGS "${WANTED}" wanted)
    endif()
    separate_arguments(sysroots UNIX_COMMAND "${SYSROOTS}")

    # Whether the release's security suite still carries each architecture,
    # as its Release file says.
    file(GLOB release_file "/var/lib/apt/lists/*_${RELEASE}-security_InRelease")
    file(STRINGS "${release_file}" security REGEX "^Architectures:")
    string(REGEX REPLACE "^Architectures: *" "" security "${security}")
    file(WRITE /etc/friday13/environment "Release: ${RELEASE}\nName: ${name}\n"
               "Security-Architectures: ${security}\n")

    foreach(arch IN LISTS sysroots)
        execute_process(COMMAND dpkg --add-architecture ${arch} COMMAND_ERROR_IS_FATAL ANY)
    endforeach()
    if(sysroots)
        message(STATUS "environment ${name}: the package lists of ${SYSROOTS}")
        execute_process(COMMAND apt-get update -q RESULT_VARIABLE status OUTPUT_VARIABLE output
                        ERROR_VARIABLE output)
        if(NOT status EQUAL 0)
            friday13_archive_errors("${output}" errors)
            message(FATAL_ERROR "environment ${name} ${SYSROOTS}: the archive failed:\n  ${errors}")
        endif()
    endif()

    friday13_root_record(record)
    if(wanted)
        # The root must hold exactly the record's packages.
        list(TRANSFORM record REPLACE "^([^ ]+ [^ ]+ [^ ]+) .*" "\\1" OUTPUT_VARIABLE have)
        set(want "")
        foreach(line IN LISTS wanted)
            if(line MATCHES "^${host} ")
                list(APPEND want "${line}")
            endif()
        endforeach()
        list(SORT have)
        list(SORT want)
        if(NOT have STREQUAL want)
            set(missing ${want})
            list(REMOVE_ITEM missing ${have})
            set(extra ${have})
            list(REMOVE_ITEM extra ${want})
            list(JOIN missing "\n  " missing)
            list(JOIN extra "\n  " extra)
            message(FATAL_ERROR "environment ${name} ${host}: apt made another root than the "
                                "record's; not installed:\n  ${missing}\ninstalled instead:\n  ${extra}")
        endif()
    endif()

    # The C library whose source each program contains: each sysroot's, and
    # the root's own where the release builds for its architecture.
    set(libc_versions "")
    friday13_architectures(arches)
    if(${host}_release STREQUAL RELEASE)
        execute_process(COMMAND dpkg-query -W -f=\${source:Version} libc6-dev:${host}
                        OUTPUT_VARIABLE libc COMMAND_ERROR_IS_FATAL ANY)
        set(libc_versions "${host}=${libc}")
    endif()

    foreach(arch IN LISTS sysroots)
        message(STATUS "environment ${name}: the sysroot of ${arch}")
        set(sysroot "/sysroot/${arch}")
        set(debs "/sysroot/.debs/${arch}")
        file(REMOVE_RECURSE "${sysroot}" "${debs}")
        # One /usr, as Debian's own systems have: the packages of Debian 12
        # still put the C library in /lib.
        file(MAKE_DIRECTORY "${sysroot}/usr/lib" "${sysroot}/usr/lib64" "${sysroot}/usr/bin"
                            "${sysroot}/usr/sbin" "${sysroot}/DEBIAN")
        foreach(directory IN ITEMS lib lib64 bin sbin)
            file(CREATE_LINK usr/${directory} "${sysroot}/${directory}" SYMBOLIC)
        endforeach()
        set(symbols "")
        # Each the architecture's own package, or one for all architectures
        # (Debian 13's kernel headers), at the record's version if there is
        # one.
        set(requests "")
        foreach(package IN LISTS friday13_sysroot_packages)
            list(APPEND requests ${package}:${arch})
        endforeach()
        execute_process(COMMAND apt-cache show --no-all-versions ${requests}
                        OUTPUT_VARIABLE info ERROR_QUIET)
        set(requests "")
        foreach(package IN LISTS friday13_sysroot_packages)
            set(recorded ${package}:${arch})
            set(request ${package}:${arch})
            string(REGEX REPLACE "([+.])" "\\\\\\1" pattern "${package}")
            if(NOT info MATCHES "(^|\n)Package: ${pattern}\n([^\n]+\n)*Architecture: ${arch}\n")
                set(recorded ${package}:all)
                set(request ${package})
            endif()
            friday13_wanted_version("${wanted}" ${arch} ${recorded} version)
            if(version)
                string(APPEND request "=${version}")
            endif()
            list(APPEND requests "${request}")
        endforeach()
        friday13_download(${arch} "${requests}" "${debs}" downloaded)
        foreach(package deb IN ZIP_LISTS friday13_sysroot_packages downloaded)
            execute_process(COMMAND dpkg-deb --fsys-tarfile "${deb}"
                            COMMAND tar -x --keep-directory-symlink -C "${sysroot}"
                            COMMAND_ERROR_IS_FATAL ANY)
            # dpkg-shlibdeps reads a library's dependency from the symbols
            # file of the package build tree (DEBIAN/) that it is found in.
            execute_process(COMMAND dpkg-deb --ctrl-tarfile "${deb}"
                            COMMAND tar -xO ./symbols OUTPUT_VARIABLE text ERROR_QUIET)
            string(APPEND symbols "${text}")
            friday13_deb_fields("${deb}" fields)
            list(APPEND record "${arch} ${fields}")
            execute_process(COMMAND dpkg-deb --fsys-tarfile "${deb}" COMMAND tar -t
                            OUTPUT_VARIABLE files COMMAND_ERROR_IS_FATAL ANY)
            string(REGEX REPLACE " .*" "" package_name "${fields}")
            file(WRITE "${sysroot}/DEBIAN/${package_name}.list" "${files}")
            if(package STREQUAL "libc6-dev")
                execute_process(COMMAND dpkg-deb --show "--showformat=\${source:Version}" "${deb}"
                                OUTPUT_VARIABLE version COMMAND_ERROR_IS_FATAL ANY)
                list(APPEND libc_versions "${arch}=${version}")
            endif()
        endforeach()
        file(WRITE "${sysroot}/DEBIAN/symbols" "${symbols}")
        # Absolute links would point out of the sysroot, into the root.
        execute_process(COMMAND find "${sysroot}/usr" -lname "/*" OUTPUT_VARIABLE links
                        COMMAND_ERROR_IS_FATAL ANY)
        string(REPLACE "\n" ";" links "${links}")
        foreach(link IN LISTS links)
            if(link)
                file(READ_SYMLINK "${link}" target)
                file(REMOVE "${link}")
                get_filename_component(from "${link}" DIRECTORY)
                file(RELATIVE_PATH target "${from}" "${sysroot}${target}")
                file(CREATE_LINK "${target}" "${link}" SYMBOLIC)
            endif()
        endforeach()
        file(REMOVE_RECURSE "${debs}")
    endforeach()

    # Debian's glibc-source of each C library version linked, in
    # /glibc-source/VERSION: the release carries it beside the programs.
    set(done "")
    foreach(entry IN LISTS libc_versions)
        string(REGEX MATCH "^([^=]+)=(.*)" _ "${entry}")
        set(arch "${CMAKE_MATCH_1}")
        set(version "${CMAKE_MATCH_2}")
        if(version IN_LIST done)
            continue()
        endif()
        message(STATUS "environment ${name}: glibc-source ${version}")
        set(debs "/glibc-source/.debs")
        file(REMOVE_RECURSE "${debs}" "/glibc-source/${version}")
        friday13_download(${arch} glibc-source=${version} "${debs}" deb)
        file(MAKE_DIRECTORY "/glibc-source/${version}")
        execute_process(COMMAND dpkg-deb --fsys-tarfile "${deb}"
                        COMMAND tar -x --strip-components=4 -C "/glibc-source/${version}"
                                ./usr/src/glibc
                        COMMAND_ERROR_IS_FATAL ANY)
        friday13_deb_fields("${deb}" fields)
        list(APPEND record "sources ${fields}")
        file(REMOVE_RECURSE "${debs}")
        list(APPEND done "${version}")
    endforeach()

    list(SORT record)
    list(JOIN record "\n" record)
    file(WRITE /etc/friday13/record "${record}\n")
    return()
endif()

# Inside a root: fails, printing each difference, unless the archive still
# serves exactly its versions, for the root as for each sysroot.
if(FRIDAY13_ENVIRONMENT_STEP STREQUAL "compare")
    execute_process(COMMAND apt-get update -qq RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE error)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "the archive could not be read: ${error}")
    endif()
    friday13_host_arch(host)
    file(STRINGS /etc/friday13/record lines)
    set(names "")
    foreach(line IN LISTS lines)
        string(REPLACE " " ";" line "${line}")
        list(GET line 0 group)
        list(GET line 1 package)
        list(GET line 2 version)
        if(group STREQUAL "sources")
            continue()
        endif()
        string(REGEX REPLACE ":(all|${host})$" "" package "${package}")
        list(APPEND names "${package}")
        set(have_${package} "${version}")
    endforeach()
    list(REMOVE_DUPLICATES names)
    execute_process(COMMAND apt-cache policy ${names} OUTPUT_VARIABLE policy COMMAND_ERROR_IS_FATAL ANY)
    string(REGEX MATCHALL "(^|\n)[^ \n][^\n]*:\n  Installed: [^\n]*\n  Candidate: [^\n]*" entries "${policy}")
    set(newer "")
    foreach(entry IN LISTS entries)
        string(REGEX MATCH "([^ \n]+):\n  Installed: [^\n]*\n  Candidate: ([^\n]*)" _ "${entry}")
        set(package "${CMAKE_MATCH_1}")
        set(candidate "${CMAKE_MATCH_2}")
        if(DEFINED have_${package} AND NOT candidate STREQUAL have_${package})
            list(APPEND newer "${package}: ${have_${package}}, now ${candidate}")
        endif()
    endforeach()
    if(newer)
        list(JOIN newer "\n" newer)
        message(FATAL_ERROR "${newer}")
    endif()
    return()
endif()

# A preset's workflow, or a command, in its environment. After "--" cmake
# leaves the command's options alone.
set(first 3)
if(CMAKE_ARGV3 STREQUAL "--")
    set(first 4)
endif()
math(EXPR next "${first} + 1")
if(NOT CMAKE_ARGC GREATER first)
    message(FATAL_ERROR "usage: cmake -P cmake/environment.cmake PRESET\n"
                        "       cmake -P cmake/environment.cmake -- PRESET COMMAND...")
endif()
set(preset "${CMAKE_ARGV${first}}")
set(command cmake --workflow --preset ${preset})
if(CMAKE_ARGC GREATER next)
    set(command "")
    math(EXPR last "${CMAKE_ARGC} - 1")
    foreach(index RANGE ${next} ${last})
        # A semicolon of the command's own would split the list.
        string(REPLACE ";" "\\;" argument "${CMAKE_ARGV${index}}")
        list(APPEND command "${argument}")
    endforeach()
endif()
friday13_preset_release(${preset} release)
set(root "${friday13_environments}/${release}")
friday13_environment(${release} "${root}" "")
friday13_debian_name(${release} name)
message(STATUS "environment ${name}: running the command in ${root}")
friday13_in_root("${root}" prefix)
execute_process(COMMAND ${prefix} ${command} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "environment: ${preset} in ${name} failed (status ${status})")
endif()

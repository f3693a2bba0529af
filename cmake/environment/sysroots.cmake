# Run inside a new build environment's root (cmake/environment/make.cmake),
# as its last step: unpacks each sysroot (SYSROOTS, its architectures) and
# the C library's sources, and writes the list of packages of the root, of
# each sysroot and of the sources. With PINNED (a build record's "PART
# NAME:ARCH VERSION" lines), every one at its pinned version, and the root
# must hold exactly the pinned packages.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/archive.cmake)

# The packages that make it, as "ARCH NAME VERSION SOURCE"
# lines, ARCH being the root's own architecture for its own packages and
# the sysroot's for those unpacked there.
function(friday13_installed_packages variable)
    friday13_host_arch(host)
    execute_process(COMMAND dpkg-query -W "-f=${host} \${Package}:\${Architecture} \${Version} \${source:Package}\n"
                    OUTPUT_VARIABLE lines COMMAND_ERROR_IS_FATAL ANY)
    string(REGEX REPLACE "\n$" "" lines "${lines}")
    string(REPLACE "\n" ";" lines "${lines}")
    set(${variable} "${lines}" PARENT_SCOPE)
endfunction()


# Downloads the requests (NAME[:ARCH][=VERSION] each) of arch into dir, all
# at once; sets variable to their files, in the same order. Stops, naming the
# Debian release, the architecture and the packages, when the archive fails.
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
        friday13_debian_name(${SUITE} suite_name)
        friday13_archive_errors("${output}" errors)
        list(JOIN requests " " requests)
        message(FATAL_ERROR "environment ${suite_name} ${arch}: the archive failed for ${requests}:\n  ${errors}")
    endif()
    set(${variable} "${debs}" PARENT_SCOPE)
endfunction()

# A package's fields, as "NAME:ARCH VERSION SOURCE".
function(friday13_deb_fields deb variable)
    execute_process(COMMAND dpkg-deb --show "--showformat=\${Package}:\${Architecture} \${Version} \${source:Package}"
                    "${deb}" OUTPUT_VARIABLE fields COMMAND_ERROR_IS_FATAL ANY)
    set(${variable} "${fields}" PARENT_SCOPE)
endfunction()

# Writes to file the MD5 sums of the files of deb, as the package gives them;
# with prefix, only those below it, which are unpacked without it.
function(friday13_deb_md5sums deb prefix file)
    execute_process(COMMAND dpkg-deb --ctrl-tarfile "${deb}" COMMAND tar -xO ./md5sums
                    OUTPUT_VARIABLE sums COMMAND_ERROR_IS_FATAL ANY)
    string(REGEX REPLACE "\n$" "" sums "${sums}")
    string(REPLACE "\n" ";" sums "${sums}")
    list(FILTER sums INCLUDE REGEX "^[0-9a-f]+  ${prefix}")
    list(TRANSFORM sums REPLACE "^([0-9a-f]+  )${prefix}" "\\1")
    list(JOIN sums "\n" sums)
    file(WRITE "${file}" "${sums}\n")
endfunction()

friday13_debian_name(${SUITE} name)
friday13_host_arch(host)
separate_arguments(sysroots UNIX_COMMAND "${SYSROOTS}")

# Whether the Debian release's security suite still carries each architecture,
# as its Release file says.
file(GLOB release_file "/var/lib/apt/lists/*_${SUITE}-security_InRelease")
file(STRINGS "${release_file}" security REGEX "^Architectures:")
string(REGEX REPLACE "^Architectures: *" "" security "${security}")
file(WRITE /etc/friday13/environment "Suite: ${SUITE}\nName: ${name}\n"
           "Security-Architectures: ${security}\n")

foreach(arch IN LISTS sysroots)
    execute_process(COMMAND dpkg --add-architecture ${arch} COMMAND_ERROR_IS_FATAL ANY)
endforeach()
if(sysroots)
    message(STATUS "environment ${name}: the package lists of ${SYSROOTS}")
    execute_process(COMMAND apt-get update -q --error-on=any RESULT_VARIABLE status OUTPUT_VARIABLE output
                    ERROR_VARIABLE output)
    if(NOT status EQUAL 0)
        friday13_archive_errors("${output}" errors)
        message(FATAL_ERROR "environment ${name} ${SYSROOTS}: the archive failed:\n  ${errors}")
    endif()
endif()

friday13_installed_packages(packages)
if(DEFINED PINNED)
    # The root must hold exactly the pinned packages.
    list(TRANSFORM packages REPLACE "^[^ ]+ ([^ ]+ [^ ]+) .*" "\\1" OUTPUT_VARIABLE have)
    friday13_read_packages("${PINNED}" want PART ${host} NO_SOURCE)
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
                            "pinned one; not installed:\n  ${missing}\ninstalled instead:\n  ${extra}")
    endif()
endif()

# The C library whose source each program contains: each sysroot's, and
# the root's own where this Debian release builds for its architecture.
set(libc_versions "")
friday13_architectures(arches)
if(${host}_suite STREQUAL SUITE)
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
    # (Debian 13's kernel headers), at the pinned version if there is
    # one.
    set(requests "")
    foreach(package IN LISTS friday13_sysroot_packages)
        list(APPEND requests ${package}:${arch})
    endforeach()
    execute_process(COMMAND apt-cache show --no-all-versions ${requests}
                    OUTPUT_VARIABLE info ERROR_QUIET)
    set(requests "")
    set(pinned "")
    if(DEFINED PINNED)
        friday13_read_packages("${PINNED}" pinned PART ${arch} NO_SOURCE)
    endif()
    foreach(package IN LISTS friday13_sysroot_packages)
        set(listed ${package}:${arch})
        set(request ${package}:${arch})
        string(REGEX REPLACE "([+.])" "\\\\\\1" pattern "${package}")
        if(NOT info MATCHES "(^|\n)Package: ${pattern}\n([^\n]+\n)*Architecture: ${arch}\n")
            set(listed ${package}:all)
            set(request ${package})
        endif()
        friday13_find_package("${pinned}" ${listed} line)
        if(line MATCHES " (.+)$")
            string(APPEND request "=${CMAKE_MATCH_1}")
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
        list(APPEND packages "${arch} ${fields}")
        execute_process(COMMAND dpkg-deb --fsys-tarfile "${deb}" COMMAND tar -t
                        OUTPUT_VARIABLE files COMMAND_ERROR_IS_FATAL ANY)
        string(REGEX REPLACE " .*" "" package_name "${fields}")
        file(WRITE "${sysroot}/DEBIAN/${package_name}.list" "${files}")
        # What cmake/environment/verify.sh checks the files against.
        friday13_deb_md5sums("${deb}" "" "${sysroot}/DEBIAN/${package_name}.md5sums")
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
# /glibc-source/VERSION: friday13's release carries it beside the programs.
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
    friday13_deb_md5sums("${deb}" usr/src/glibc/ "/glibc-source/${version}.md5sums")
    friday13_deb_fields("${deb}" fields)
    list(APPEND packages "sources ${fields}")
    file(REMOVE_RECURSE "${debs}")
    list(APPEND done "${version}")
endforeach()

list(SORT packages)
list(JOIN packages "\n" packages)
file(WRITE "/${friday13_packages_file}" "${packages}\n")

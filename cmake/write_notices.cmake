# The notices of a statically linked program: for each library whose code the
# linker put into it, the Debian package it came from, its licence and
# copyright lines and the full licence texts that travel with a binary.
#
# Which libraries: the linker's map of the program itself (the archive
# members it took, the start files it loaded). The texts: the toolchain's own
# files, /usr/share/doc/PKG/copyright and the licences under
# /usr/share/common-licenses that it names, so that they follow every update
# of the toolchain. A file of a build environment's sysroot belongs to the
# package it was unpacked from there.
#
# Run by the build (friday13_link_notices(), cmake/notices.cmake) as
#   cmake -DMAP=... -DPROGRAM=... -DOUTPUT=... -DBUILD=... -DARCH=...
#         -DVERSION=... -P write_notices.cmake
# which writes OUTPUT, the notices of PROGRAM of BUILD (linux-ARCH or
# windows), and beside it OUTPUT less its .txt plus .libraries: the same
# libraries for the bill of materials (ship/sbom.py), a line
# "NAME:ARCH VERSION SOURCE SPDX-EXPRESSION" each.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/environment/packages.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/tables.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/downloads.cmake)

# The libraries that may be linked in, by Debian source package (a regex): a
# name, and the licence as an SPDX expression. A library not named here stops
# the build, so that no code reaches a download without its notice.
set(friday13_libraries
    "^glibc$|The GNU C Library|LGPL-2.1-or-later"
    "^gcc-[0-9]+(-cross(-[a-z]+)?)?$|^gcc-mingw-w64$|The GCC runtime libraries (libgcc, libstdc++)|GPL-3.0-or-later WITH GCC-exception-3.1"
    "^mingw-w64$|The mingw-w64 runtime (and winpthreads where linked)|ZPL-2.1 AND MIT AND BSD-3-Clause")

# The Debian package that owns path: "NAME[:ARCH] VERSION SOURCE". In a
# sysroot (/sysroot/ARCH), the package it was unpacked from, as the
# environment's list of packages names it; elsewhere, dpkg's. With a
# merged /usr, the package may name the file under /lib rather than
# /usr/lib.
function(friday13_package_of path variable)
    string(REGEX REPLACE "^/usr/" "/" short "${path}")
    set(name "")
    if(path MATCHES "^(/sysroot/[^/]+)(/.*)$")
        set(sysroot "${CMAKE_MATCH_1}")
        string(REGEX REPLACE "^/usr/" "/" inside_short "${CMAKE_MATCH_2}")
        file(GLOB lists "${sysroot}/DEBIAN/*.list")
        foreach(list IN LISTS lists)
            file(STRINGS "${list}" entries)
            if(".${inside_short}" IN_LIST entries OR "./usr${inside_short}" IN_LIST entries)
                get_filename_component(name "${list}" NAME_WLE)
                break()
            endif()
        endforeach()
        if(name)
            get_filename_component(arch "${sysroot}" NAME)
            friday13_read_packages("/${friday13_packages_file}" packages PART ${arch})
            friday13_find_package("${packages}" ${name} line)
            if(line)
                set(${variable} "${line}" PARENT_SCOPE)
                return()
            endif()
        endif()
    else()
        foreach(candidate IN ITEMS "${path}" "${short}" "/usr${path}")
            execute_process(COMMAND dpkg-query -S "${candidate}" OUTPUT_VARIABLE found
                            RESULT_VARIABLE status ERROR_QUIET)
            if(status EQUAL 0)
                break()
            endif()
        endforeach()
        # "NAME[:ARCH][, NAME[:ARCH]...]: PATH". The packages of several
        # architectures share a Multi-Arch: same file: this machine's is taken.
        string(REGEX MATCH "(^|\n)[^ ,:\n]+(:[a-z0-9]+)?(, [^ ,:\n]+(:[a-z0-9]+)?)*: " names "${found}")
        string(REGEX REPLACE "^\n|: $" "" names "${names}")
        string(REPLACE ", " ";" names "${names}")
        if(status EQUAL 0 AND names)
            list(SORT names)
            list(GET names 0 name)
            friday13_host_arch(host)
            if("${name}" MATCHES ":" AND "${names}" MATCHES "(^|;)([^;:]+:${host})(;|$)")
                set(name "${CMAKE_MATCH_2}")
            endif()
        endif()
    endif()
    if(NOT name)
        message(FATAL_ERROR "notices: no Debian package owns ${path}, so its licence is not "
                            "known; a shipped program links only the files of Debian's packages")
    endif()
    execute_process(COMMAND dpkg-query -W "-f=\${Version} \${source:Package}" "${name}"
                    OUTPUT_VARIABLE info COMMAND_ERROR_IS_FATAL ANY)
    set(${variable} "${name} ${info}" PARENT_SCOPE)
endfunction()

# What the linker took: the archives it took members from and the objects it
# loaded whole (start files), whose code is in the program. By real paths;
# ours are relative to the build directory.
file(STRINGS "${MAP}" members REGEX "^/[^ (]+\\.a\\(")
file(STRINGS "${MAP}" loaded REGEX "^LOAD /[^ ]+\\.o$")
set(files "")
foreach(line IN LISTS members loaded)
    string(REGEX REPLACE "^LOAD " "" path "${line}")
    string(REGEX REPLACE "\\(.*" "" path "${path}")
    file(REAL_PATH "${path}" path)
    list(APPEND files "${path}")
endforeach()
list(REMOVE_DUPLICATES files)
list(SORT files)
if(NOT files)
    message(FATAL_ERROR "notices: the linker's map ${MAP} names no library")
endif()

# Each file's package, and each package's library by its source.
set(packages "")
foreach(file IN LISTS files)
    friday13_package_of("${file}" package)
    string(REPLACE " " ";" package "${package}")
    list(GET package 0 name)
    list(APPEND packages "${name}")
    set(version_${name} "${package}")
    list(APPEND files_${name} "${file}")
    # A sysroot's package has its documentation in the sysroot.
    set(root_${name} "")
    if(file MATCHES "^(/sysroot/[^/]+)/")
        set(root_${name} "${CMAKE_MATCH_1}")
    endif()
endforeach()
list(REMOVE_DUPLICATES packages)

set(summary "")
set(libraries "")
set(texts "")
set(shown_texts "")
set(glibc "")
set(number 0)
foreach(library IN LISTS friday13_libraries)
    string(REPLACE "|" ";" library "${library}")
    list(POP_BACK library spdx)
    list(POP_BACK library title)
    list(JOIN library "|" pattern)
    foreach(name IN LISTS packages)
        list(GET version_${name} 1 version)
        list(GET version_${name} 2 source)
        if(NOT source MATCHES "${pattern}")
            continue()
        endif()
        set(matched_${name} TRUE)
        math(EXPR number "${number} + 1")
        string(REGEX REPLACE ":.*" "" plain "${name}")
        set(copyright "${root_${name}}/usr/share/doc/${plain}/copyright")
        if(NOT EXISTS "${copyright}")
            message(FATAL_ERROR "notices: ${copyright} of ${name}, linked into ${PROGRAM}, is missing")
        endif()
        file(STRINGS "${copyright}" lines REGEX "[Cc]opyright.*[0-9][0-9][0-9][0-9]")
        list(TRANSFORM lines STRIP)
        list(REMOVE_DUPLICATES lines)
        set(holders "")
        foreach(line IN LISTS lines)
            string(APPEND holders "     ${line}\n")
        endforeach()
        list(JOIN files_${name} "\n     " linked)
        # dpkg names a package of one architecture only by its name.
        set(qualified "${name}")
        if(NOT name MATCHES ":")
            execute_process(COMMAND dpkg-query --show "--showformat=\${Architecture}" "${name}"
                            OUTPUT_VARIABLE package_arch COMMAND_ERROR_IS_FATAL ANY)
            set(qualified "${name}:${package_arch}")
        endif()
        string(APPEND libraries "${qualified} ${version} ${source} ${spdx}\n")
        string(APPEND summary "${number}. ${title}\n"
            "   Debian package: ${name} ${version} (source package ${source})\n"
            "   Licence: ${spdx}\n"
            "   Linked in from:\n     ${linked}\n"
            "   Copyright lines (the full notices are in section ${number} below):\n${holders}\n")

        # The package's copyright file, then each licence it refers to, once.
        file(READ "${copyright}" text)
        # The package's own, or that of the package whose docs it shares.
        file(REAL_PATH "${copyright}" real)
        string(APPEND texts "\n${number}. ${title}: /usr/share/doc/${plain}/copyright of ${name} "
                            "${version}\n\n${text}")
        string(REGEX MATCHALL "/usr/share/common-licenses/[A-Za-z0-9.+_-]*[A-Za-z0-9+_-]"
               referred "${text}")
        list(REMOVE_DUPLICATES referred)
        foreach(licence IN LISTS referred)
            if(NOT EXISTS "${licence}")
                continue()
            endif()
            file(REAL_PATH "${licence}" real)
            if(real IN_LIST shown_texts)
                string(APPEND texts "\n(${licence}: see above.)\n")
                continue()
            endif()
            list(APPEND shown_texts "${real}")
            file(READ "${real}" licence_text)
            string(APPEND texts "\n${licence}, referred to above:\n\n${licence_text}")
        endforeach()
        if(source STREQUAL "glibc")
            set(glibc "${name} ${version}")
        endif()
    endforeach()
endforeach()
foreach(name IN LISTS packages)
    if(NOT matched_${name})
        list(GET version_${name} 2 source)
        message(FATAL_ERROR "notices: ${files_${name}} of ${name} (source package ${source}) is "
                            "linked into ${PROGRAM}, and cmake/write_notices.cmake names no licence for it")
    endif()
endforeach()

# The GNU C Library is under the LGPL: section 6 lets a program contain it when
# its users may relink the program with a modified library. So the release
# carries the library's exact source, and this says how to relink.
set(relink "")
if(glibc)
    string(REPLACE " " ";" glibc "${glibc}")
    list(GET glibc 0 libc_package)
    list(GET glibc 1 libc_version)
    friday13_glibc_tarball("${libc_version}" upstream)
    friday13_downloads(source "${VERSION}" source_tarball)
    string(REGEX REPLACE "\\.tar\\.gz$" "" source_tree "${source_tarball}")
    friday13_downloads(glibc-${libc_version} "${VERSION}" libc_files)
    list(GET libc_files 0 libc_tarball)
    list(GET libc_files 1 libc_debian)

    # Which Debian release the library is from, and whether that release
    # still mends it, as the build environment read from the release's
    # security suite when it was made.
    set(updates "${PROGRAM} was not built in one of friday13's build environments, which
record whether its Debian release still gives this library security updates.")
    set(how "To relink the program with a modified C library installed in DIR (its
libc.a and start files such as crt1.o in DIR/lib), on Debian with the
packages that the source's README names:")
    set(run "FRIDAY13_ARCH=${ARCH} ")
    set(libc DIR)
    if(EXISTS /etc/friday13/environment)
        set(how "To relink the program with a modified C library: put its libc.a and start
files (such as crt1.o) in libc/lib of the unpacked source, then build in
the program's own build environment, where the source is /src, on a
Debian amd64 machine that has what the source's README names for the
build environments, as any user:")
        set(run "cmake -P cmake/environment.cmake -- ${BUILD} ")
        set(libc /src/libc)
        file(STRINGS /etc/friday13/environment name REGEX "^Name: ")
        file(STRINGS /etc/friday13/environment security REGEX "^Security-Architectures: ")
        string(REGEX REPLACE "^Name: " "" name "${name}")
        string(REGEX REPLACE "^Security-Architectures: *" "" security "${security}")
        string(REPLACE " " ";" security "${security}")
        if(ARCH IN_LIST security)
            set(updates "It is the C library of ${name} for ${ARCH}. That release's
security suite still carries ${ARCH}: Debian still gives this library
security updates.")
        else()
            set(updates "It is the C library of ${name} for ${ARCH}. That release's
security suite no longer carries ${ARCH}: Debian gives this library no
further security updates, and the program keeps any flaw that a later
one would mend.")
        endif()
    endif()
    set(relink "
The GNU C Library and your right to relink
------------------------------------------

${PROGRAM} contains the GNU C Library ${libc_version} (Debian's package
${libc_package}), linked statically.

${updates}

Its licence, the GNU Lesser General Public License 2.1 (below), lets you
modify the library and relink the program with your version (section 6).
For that the release that holds this file holds everything:

- ${source_tarball}: the whole source of the program;
- ${libc_tarball}: the library's source, the file ${upstream}
  of Debian's package glibc-source ${libc_version}, unchanged;
- ${libc_debian}: Debian's patches and build files for
  it (the debian/ directory of that package).

${how}

    tar -xzf ${source_tarball} && cd ${source_tree}
    ${run}cmake --preset linux -DCMAKE_EXE_LINKER_FLAGS=-B${libc}/lib/
    ${run}cmake --build --preset linux --target friday13_static

The relinked program is build/${BUILD}/static/friday13.
")
endif()

string(REGEX REPLACE "\\.txt$" ".libraries" libraries_file "${OUTPUT}")
file(WRITE "${libraries_file}" "${libraries}")
file(WRITE "${OUTPUT}" "Notices for ${PROGRAM} of friday13 ${VERSION} (${BUILD})
=====================================================

${PROGRAM} is friday13's own code, under the MIT licence (the file LICENSE),
linked statically with code from the libraries below. The linker's map of
this very program names them; their notices are those of the Debian
packages it took them from.

${summary}${relink}
Full notices and licence texts
------------------------------
${texts}")

# The notices of a statically linked program: for each library whose code the
# linker put into it, the Debian package it came from, its licence and
# copyright lines and the full licence texts that travel with a binary.
#
# Which libraries: the linker's map of the program itself (the archive
# members it took, the start files it loaded). The texts: the toolchain's own
# files on this machine, /usr/share/doc/PKG/copyright and the licences under
# /usr/share/common-licenses that it names, so that they follow every update
# of the toolchain.
#
# Included by packaging.cmake for friday13_link_record() and by the release's
# build record for friday13_package_of(); run by the build as
#   cmake -DMAP=... -DPACKAGES=... [-DPROGRAM=... -DOUTPUT=...] -DPRESET=...
#         -DVERSION=... -P notices.cmake
# which writes PACKAGES (one "PACKAGE VERSION SOURCE" line for each package
# of a file the link used, read by the release's build record) and, given a
# PROGRAM, OUTPUT (its notices).

# The libraries that may be linked in, by Debian source package (a regex): a
# name, and the licence as an SPDX expression. A library not named here stops
# the build, so that no code reaches a download without its notice.
set(friday13_libraries
    "^glibc$|The GNU C Library|LGPL-2.1-or-later"
    "^gcc-[0-9]+(-cross(-[a-z]+)?)?$|^gcc-mingw-w64$|The GCC runtime libraries (libgcc, libstdc++)|GPL-3.0-or-later WITH GCC-exception-3.1"
    "^mingw-w64$|The mingw-w64 runtime (and winpthreads where linked)|ZPL-2.1 AND MIT AND BSD-3-Clause")

# The Debian package that owns path: "NAME[:ARCH] VERSION SOURCE". With a
# merged /usr, dpkg may know the file under /lib rather than /usr/lib.
function(friday13_package_of path variable)
    string(REGEX REPLACE "^/usr/" "/" short "${path}")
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
    list(SORT names)
    list(GET names 0 name)
    execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE host
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    if("${name}" MATCHES ":" AND "${names}" MATCHES "(^|;)([^;:]+:${host})(;|$)")
        set(name "${CMAKE_MATCH_2}")
    endif()
    if(NOT status EQUAL 0 OR NOT name)
        message(FATAL_ERROR "no Debian package owns ${path}")
    endif()
    execute_process(COMMAND dpkg-query -W "-f=\${Version} \${source:Package}" "${name}"
                    OUTPUT_VARIABLE info COMMAND_ERROR_IS_FATAL ANY)
    set(${variable} "${name} ${info}" PARENT_SCOPE)
endfunction()

# Debian's glibc-source of version ships the library's upstream source as
# /usr/src/glibc/glibc-UPSTREAM.tar.xz: sets variable to that path.
function(friday13_glibc_tarball version variable)
    string(REGEX REPLACE "-[^-]*$" "" upstream "${version}")
    set(${variable} "/usr/src/glibc/glibc-${upstream}.tar.xz" PARENT_SCOPE)
endfunction()

if(NOT CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    find_program(FRIDAY13_DPKG_QUERY dpkg-query)
    # Links target with a map and writes notices/TARGET.packages in the build
    # directory: the packages of every file the link used. With a path (the
    # program's place in its archive), also notices/TARGET.txt, its notices,
    # whose path it returns in the variable named by the next argument.
    function(friday13_link_record target preset)
        if(NOT FRIDAY13_DPKG_QUERY)
            message(FATAL_ERROR "the notices of the programs name Debian's packages: "
                                "dpkg-query (Debian's package dpkg) is missing")
        endif()
        set(base "${PROJECT_BINARY_DIR}/notices/${target}")
        set(outputs "${base}.packages")
        set(arguments "")
        if(ARGC GREATER 2)
            list(APPEND outputs "${base}.txt")
            set(arguments -DPROGRAM=${ARGV2} -DOUTPUT=${base}.txt)
            set(${ARGV3} "${base}.txt" PARENT_SCOPE)
        endif()
        file(MAKE_DIRECTORY "${PROJECT_BINARY_DIR}/notices")
        target_link_options(${target} PRIVATE "LINKER:-Map=${base}.map")
        add_custom_command(
            OUTPUT ${outputs}
            COMMAND "${CMAKE_COMMAND}" -DMAP=${base}.map -DPACKAGES=${base}.packages ${arguments}
                    -DPRESET=${preset} -DVERSION=${PROJECT_VERSION}
                    -P "${CMAKE_CURRENT_FUNCTION_LIST_FILE}"
            DEPENDS ${target} "${CMAKE_CURRENT_FUNCTION_LIST_FILE}"
            COMMENT "Finding the packages of the code linked into ${target}")
        add_custom_target(${target}_link_record ALL DEPENDS ${outputs})
    endfunction()

    # The version of glibc-source on this machine, with its source tarball,
    # whose version the static programs' C library has; or a stop that names
    # the package to install.
    function(friday13_glibc_source variable)
        execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE arch
                        OUTPUT_STRIP_TRAILING_WHITESPACE)
        execute_process(COMMAND dpkg-query -W -f=\${Version} libc6-dev:${arch}
                        OUTPUT_VARIABLE wanted ERROR_QUIET)
        execute_process(COMMAND dpkg-query -W -f=\${Version} glibc-source OUTPUT_VARIABLE found
                        ERROR_QUIET)
        friday13_glibc_tarball("${wanted}" upstream)
        if(NOT wanted OR NOT found STREQUAL wanted OR NOT EXISTS "${upstream}")
            message(FATAL_ERROR "release: the static programs contain the GNU C Library "
                                "${wanted}, whose source the release carries: install Debian's "
                                "package glibc-source=${wanted}")
        endif()
        set(${variable} "${wanted}" PARENT_SCOPE)
    endfunction()

    # Puts into dir the GNU C Library's source of version as the release
    # carries it: the upstream tarball of glibc-source unchanged, and its
    # debian/ directory (Debian's patches and build files) as a tarball of
    # fixed owners, order and times. Sets variable to their names.
    function(friday13_glibc_source_files dir version variable)
        friday13_glibc_tarball("${version}" upstream)
        get_filename_component(name "${upstream}" NAME)
        file(COPY_FILE "${upstream}" "${dir}/${name}")
        set(debian "glibc-${version}-debian.tar")
        execute_process(
            COMMAND tar --sort=name --owner=0 --group=0 --numeric-owner --format=gnu
                        "--mtime=@$ENV{SOURCE_DATE_EPOCH}" --mode=go-w,u+w,a+rX
                        -C /usr/src/glibc -cf "${dir}/${debian}" debian
            COMMAND_ERROR_IS_FATAL ANY)
        execute_process(COMMAND xz -9 --threads=1 "${dir}/${debian}" COMMAND_ERROR_IS_FATAL ANY)
        set(${variable} "${name}" "${debian}.xz" PARENT_SCOPE)
    endfunction()
    return()
endif()
cmake_minimum_required(VERSION 3.25)

# What the linker took: the archives it took members from and the objects it
# loaded whole (start files), whose code is in the program; and every other
# file it read (shared libraries, linker scripts), which shaped it. By real
# paths; ours are relative to the build directory.
file(STRINGS "${MAP}" members REGEX "^/[^ (]+\\.a\\(")
file(STRINGS "${MAP}" loaded REGEX "^LOAD /")
set(files "")
set(used "")
foreach(line IN LISTS members loaded)
    string(REGEX REPLACE "^LOAD " "" path "${line}")
    string(REGEX REPLACE "\\(.*" "" path "${path}")
    file(REAL_PATH "${path}" path)
    list(APPEND used "${path}")
    if(NOT line MATCHES "^LOAD " OR path MATCHES "\\.o$")
        list(APPEND files "${path}")
    endif()
endforeach()
list(REMOVE_DUPLICATES files)
list(REMOVE_DUPLICATES used)
list(SORT files)
list(SORT used)
if(NOT files)
    message(FATAL_ERROR "notices: the linker's map ${MAP} names no library")
endif()
set(records "")
foreach(file IN LISTS used)
    friday13_package_of("${file}" package)
    list(APPEND records "${package}")
endforeach()
macro(write_records)
    list(REMOVE_DUPLICATES records)
    list(SORT records)
    list(JOIN records "\n" records)
    file(WRITE "${PACKAGES}" "${records}\n")
endmacro()
if(NOT DEFINED OUTPUT)
    write_records()
    return()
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
endforeach()
list(REMOVE_DUPLICATES packages)

set(summary "")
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
        set(copyright "/usr/share/doc/${plain}/copyright")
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
        string(APPEND summary "${number}. ${title}\n"
            "   Debian package: ${name} ${version} (source package ${source})\n"
            "   Licence: ${spdx}\n"
            "   Linked in from:\n     ${linked}\n"
            "   Copyright lines (the full notices are in section ${number} below):\n${holders}\n")

        # The package's copyright file, then each licence it refers to, once.
        file(READ "${copyright}" text)
        # The package's own, or that of the package whose docs it shares.
        file(REAL_PATH "${copyright}" real)
        list(JOIN version_${name} " " package)
        if(NOT real STREQUAL copyright)
            friday13_package_of("${real}" package)
        endif()
        list(APPEND records "${package}")
        string(APPEND texts "\n${number}. ${title}: ${copyright} of ${name} ${version}\n\n${text}")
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
            friday13_package_of("${real}" package)
            list(APPEND records "${package}")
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
                            "linked into ${PROGRAM}, and cmake/notices.cmake names no licence for it")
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
    # The release carries the source as Debian's glibc-source ships it. The
    # release itself needs that package; any other build only names the file.
    friday13_glibc_tarball("${libc_version}" upstream)
    execute_process(COMMAND dpkg-query -W -f=\${Version} glibc-source OUTPUT_VARIABLE source_version
                    ERROR_QUIET)
    if(source_version STREQUAL libc_version AND EXISTS "${upstream}")
        friday13_package_of("${upstream}" package)
        list(APPEND records "${package}")
    endif()
    get_filename_component(upstream "${upstream}" NAME)
    set(relink "
The GNU C Library and your right to relink
------------------------------------------

${PROGRAM} contains the GNU C Library ${libc_version} (Debian's package
${libc_package}), linked statically. Its licence, the GNU Lesser General
Public License 2.1 (below), lets you modify the library and relink the
program with your version (section 6). For that the release that holds this
file holds everything:

- friday13-${VERSION}.tar.gz: the whole source of the program;
- ${upstream}: the library's source, unchanged from Debian's package
  glibc-source ${libc_version};
- glibc-${libc_version}-debian.tar.xz: Debian's patches and build files for
  it (the debian/ directory of that package).

To relink the program with a modified C library installed in DIR (its
libc.a and start files such as crt1.o in DIR/lib), on Debian with the
packages that the source's README names:

    tar -xzf friday13-${VERSION}.tar.gz && cd friday13-${VERSION}
    cmake --preset ${PRESET} -DCMAKE_EXE_LINKER_FLAGS=-BDIR/lib/
    cmake --build --preset ${PRESET} --target friday13_static

The relinked program is build/${PRESET}/static/friday13.
")
endif()

file(WRITE "${OUTPUT}" "Notices for ${PROGRAM} of friday13 ${VERSION} (${PRESET})
=====================================================

${PROGRAM} is friday13's own code, under the MIT licence (the file LICENSE),
linked statically with code from the libraries below. The linker's map of
this very program names them; their notices are those of the Debian
packages it took them from.

${summary}${relink}
Full notices and licence texts
------------------------------
${texts}")
write_records()

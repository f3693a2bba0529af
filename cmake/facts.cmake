# Writes what the project knows, for the CI's shell steps, which source the
# file (.ci/lib.sh) rather than read the tables or work anything out again:
#
#     cmake -P cmake/facts.cmake FILE
#
# Each fact comes from the function that the builds and the release use.
# The tables become the arrays of their rows, architectures and releases,
# and an associative array for each column: arch_COLUMN[ARCH]
# (cmake/linux-architectures.txt) and release_COLUMN[SUITE]
# (cmake/debian-releases.txt), a list column space-separated.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/environment/common.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/environment/archive.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/downloads.cmake)
if(NOT CMAKE_ARGC EQUAL 4)
    message(FATAL_ERROR "usage: cmake -P cmake/facts.cmake FILE")
endif()

set(text "")
# NAME='VALUE' (or NAME[KEY]='VALUE'), quoted for bash.
macro(fact name value)
    string(REPLACE "'" "'\\''" quoted "${value}")
    string(APPEND text "${name}='${quoted}'\n")
endmacro()

friday13_architectures(architectures)
friday13_debian_releases(releases)
set(prefix_architectures arch)
set(prefix_releases release)
foreach(rows IN ITEMS architectures releases)
    list(JOIN ${rows} " " names)
    string(APPEND text "${rows}=(${names})\n")
    foreach(column IN LISTS ${rows}_columns)
        set(map ${prefix_${rows}}_${column})
        string(APPEND text "declare -A ${map}\n")
        foreach(row IN LISTS ${rows})
            string(REPLACE ";" " " value "${${row}_${column}}")
            fact("${map}[${row}]" "${value}")
        endforeach()
    endforeach()
endforeach()

# Each release's name ("Debian 13 (trixie)") and apt sources, a line each,
# at the archive's addresses that the environments are made from.
friday13_archive_addresses(mirror security)
fact(mirror "${mirror}")
fact(security_mirror "${security}")
string(APPEND text "declare -A release_name release_sources\n")
foreach(suite IN LISTS releases)
    friday13_debian_name(${suite} name)
    fact("release_name[${suite}]" "${name}")
    friday13_archive_sources(${suite} lines)
    list(JOIN lines "\n" lines)
    fact("release_sources[${suite}]" "${lines}")
endforeach()

friday13_version(version)
fact(version "${version}")
friday13_host_arch(host)
fact(host "${host}")

# The downloads' names: deb_name[ARCH], tarball_name[ARCH], zip_name,
# source_name, buildinfo_name, keyring_name, sources_name, and a C library's
# glibc_source_name and glibc_debian_name, VERSION standing for its version.
string(APPEND text "declare -A deb_name tarball_name\n")
foreach(arch IN LISTS architectures)
    friday13_downloads(linux-${arch} ${version} names)
    list(GET names 0 deb)
    list(GET names 1 tarball)
    fact("deb_name[${arch}]" "${deb}")
    fact("tarball_name[${arch}]" "${tarball}")
endforeach()
friday13_downloads(windows ${version} name)
fact(zip_name "${name}")
friday13_downloads(source ${version} name)
fact(source_name "${name}")
friday13_downloads(buildinfo ${version} name)
fact(buildinfo_name "${name}")
friday13_downloads(apt ${version} names)
list(GET names 0 keyring)
list(GET names 1 sources)
fact(keyring_name "${keyring}")
fact(sources_name "${sources}")
friday13_downloads(glibc-VERSION ${version} names)
list(GET names 0 glibc_source)
list(GET names 1 glibc_debian)
fact(glibc_source_name "${glibc_source}")
fact(glibc_debian_name "${glibc_debian}")

# The programs that make and enter the environments, as an ordinary user
# too, each with its Debian package: machine_package[TOOL].
string(APPEND text "declare -A machine_package\n")
set(tools ${friday13_machine_tools} ${friday13_user_tools})
set(packages ${friday13_machine_packages} ${friday13_user_packages})
foreach(tool package IN ZIP_LISTS tools packages)
    fact("machine_package[${tool}]" "${package}")
endforeach()

# Where the environments are, and a root's list of its packages in it.
fact(environments "${friday13_environments}")
fact(packages_file "${friday13_packages_file}")

file(WRITE "${CMAKE_ARGV3}" "${text}")

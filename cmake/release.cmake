# Builds, tests and packages every artifact of a release, from the root of a
# clone:
#
#     cmake -P cmake/release.cmake
#
# It writes to build/release/ the source tarball, a .deb and a static tarball
# for each Linux architecture, the Windows zip, and last SHA256SUMS over
# exactly those files. Any failure stops it before SHA256SUMS is written. With
# -DFRIDAY13_RELEASE_TESTS=OFF (before -P) it builds the same bytes and runs
# no test. The logs of its steps go to build/release-work/.
#
# The same commit gives the same bytes: every timestamp is SOURCE_DATE_EPOCH
# (by default the time of the last commit), and every step runs under umask
# 022, in UTC and in the C locale, so that nothing of the builder's leaks in.
cmake_minimum_required(VERSION 3.25)

get_filename_component(root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(out "${root}/build/release")
set(work "${root}/build/release-work")
if(NOT DEFINED FRIDAY13_RELEASE_TESTS)
    set(FRIDAY13_RELEASE_TESTS ON)
endif()

find_program(git git REQUIRED)
function(git_output variable)
    execute_process(COMMAND "${git}" ${ARGN} WORKING_DIRECTORY "${root}"
                    OUTPUT_VARIABLE output OUTPUT_STRIP_TRAILING_WHITESPACE
                    COMMAND_ERROR_IS_FATAL ANY)
    set(${variable} "${output}" PARENT_SCOPE)
endfunction()

# A release is rebuilt from its commit, so the work tree must be that commit.
git_output(changed status --porcelain --untracked-files=no)
if(changed)
    message(FATAL_ERROR "release: tracked files have uncommitted changes, so the release could "
                        "not be rebuilt from its commit; commit or stash them first:\n${changed}")
endif()
git_output(commit rev-parse HEAD)

file(STRINGS "${root}/CMakeLists.txt" project_line REGEX "^project\\(friday13 VERSION ")
string(REGEX MATCH "VERSION ([0-9.]+)" _ "${project_line}")
set(version "${CMAKE_MATCH_1}")

if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
    git_output(epoch log -1 --format=%ct)
    set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
endif()
set(ENV{TZ} UTC)
set(ENV{LC_ALL} C)
cmake_host_system_information(RESULT cores QUERY NUMBER_OF_LOGICAL_CORES)
set(ENV{CMAKE_BUILD_PARALLEL_LEVEL} "${cores}")

# Archives made by someone other than root would carry their owner.
set(as_root "")
execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT uid STREQUAL "0")
    find_program(fakeroot fakeroot)
    if(NOT fakeroot)
        message(FATAL_ERROR "release: packages made by a user other than root need fakeroot "
                            "(Debian's package fakeroot), so that their files are root's")
    endif()
    set(as_root "${fakeroot}")
endif()

message(STATUS "release ${version} of ${commit}, SOURCE_DATE_EPOCH=$ENV{SOURCE_DATE_EPOCH}, "
               "tests ${FRIDAY13_RELEASE_TESTS}")

file(REMOVE_RECURSE "${out}" "${work}")
file(MAKE_DIRECTORY "${out}" "${work}/logs")

# Runs one step: each command in turn under umask 022, their output in the
# step's log. Prints a line as it starts and as it ends, with the time taken;
# on a failure, the end of the log, and stops the release. Commands are
# separated by the word THEN.
function(release_step name)
    set(log "${work}/logs/${name}.log")
    # The clock, which string(TIMESTAMP) would not read: it honours
    # SOURCE_DATE_EPOCH.
    execute_process(COMMAND date +%s OUTPUT_VARIABLE start)
    message(STATUS "${name} ...")
    set(command "")
    foreach(word IN LISTS ARGN ITEMS THEN)
        if(NOT word STREQUAL "THEN")
            list(APPEND command "${word}")
            continue()
        endif()
        string(JOIN " " shown ${command})
        file(APPEND "${log}" "\$ ${shown}\n")
        execute_process(COMMAND sh -c "umask 022 && exec \"$@\"" sh ${command}
                        WORKING_DIRECTORY "${root}" OUTPUT_VARIABLE output ERROR_VARIABLE output
                        RESULT_VARIABLE status)
        file(APPEND "${log}" "${output}")
        if(NOT status EQUAL 0)
            string(LENGTH "${output}" length)
            if(length GREATER 6000)
                math(EXPR from "${length} - 6000")
                string(SUBSTRING "${output}" ${from} -1 output)
            endif()
            message(NOTICE "${output}")
            message(FATAL_ERROR "release: ${name} failed (${shown}: ${status}); "
                                "the whole log is ${log}; no SHA256SUMS was written")
        endif()
        set(command "")
    endforeach()
    execute_process(COMMAND date +%s OUTPUT_VARIABLE end)
    math(EXPR seconds "${end} - ${start}")
    message(STATUS "${name}: done in ${seconds} s")
endfunction()

# The source: exactly the files tracked at the commit, with git's fixed
# owners and times, modes 644 and 755, and line ends as committed, whatever
# the builder's git configuration says.
set(source "friday13-${version}.tar.gz")
release_step(source
    "${git}" -c tar.umask=0022 -c core.autocrlf=false archive --format=tar
        "--prefix=friday13-${version}/" -o "${out}/friday13-${version}.tar" "${commit}" THEN
    gzip -9n "${out}/friday13-${version}.tar")
set(artifacts "${source}")

# Every binary package, each built afresh by its preset.
file(STRINGS "${root}/cmake/linux-architectures.txt" rows REGEX "^[a-z]")
set(presets "")
foreach(row IN LISTS rows)
    string(REGEX MATCH "^[a-z0-9]+" arch "${row}")
    list(APPEND presets "linux-${arch}")
    list(APPEND artifacts "linux-${arch}/friday13_${version}_${arch}.deb"
                          "linux-${arch}/friday13-${version}-linux-${arch}.tar.gz")
endforeach()
list(APPEND presets windows)
list(APPEND artifacts "windows/friday13-${version}-win64.zip")

set(options "")
if(NOT FRIDAY13_RELEASE_TESTS)
    set(options -DBUILD_TESTING=OFF)
endif()
foreach(preset IN LISTS presets)
    set(test THEN "${CMAKE_CTEST_COMMAND}" --preset ${preset})
    if(NOT FRIDAY13_RELEASE_TESTS)
        set(test "")
    endif()
    release_step(${preset}
        "${CMAKE_COMMAND}" --preset ${preset} --fresh ${options} THEN
        "${CMAKE_COMMAND}" --build --preset ${preset} ${test} THEN
        ${as_root} "${CMAKE_CPACK_COMMAND}" --preset ${preset})
endforeach()

# The distcheck: the source tarball alone, unpacked outside any git work
# tree and read-only, builds out of its tree, passes its tests, installs, and
# the installed program prints the report that the tests checked. Nothing may
# be written into the tree.
execute_process(COMMAND mktemp -d -t friday13-distcheck.XXXXXX OUTPUT_VARIABLE check
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
file(ARCHIVE_EXTRACT INPUT "${out}/${source}" DESTINATION "${check}")
set(tree "${check}/friday13-${version}")
function(tree_manifest variable)
    file(GLOB_RECURSE files LIST_DIRECTORIES true RELATIVE "${tree}" "${tree}/*")
    list(SORT files)
    set(manifest "")
    foreach(file IN LISTS files)
        set(hash "directory")
        if(NOT IS_DIRECTORY "${tree}/${file}")
            file(SHA256 "${tree}/${file}" hash)
        endif()
        string(APPEND manifest "${hash} ${file}\n")
    endforeach()
    set(${variable} "${manifest}" PARENT_SCOPE)
endfunction()
tree_manifest(before)
set(build "${check}/build")
set(stage "${check}/stage")
set(test THEN "${CMAKE_CTEST_COMMAND}" --test-dir "${build}" --output-on-failure --no-tests=error)
if(NOT FRIDAY13_RELEASE_TESTS)
    set(test "")
endif()
release_step(distcheck
    chmod -R a-w "${tree}" THEN
    "${CMAKE_COMMAND}" -S "${tree}" -B "${build}" ${options} THEN
    "${CMAKE_COMMAND}" --build "${build}" ${test} THEN
    env "DESTDIR=${stage}" "${CMAKE_COMMAND}" --install "${build}" --prefix /usr/local)
tree_manifest(after)
if(NOT before STREQUAL after)
    message(FATAL_ERROR "release: the distcheck's build wrote into its source tree ${tree}")
endif()
execute_process(COMMAND "${stage}/usr/local/bin/friday13" OUTPUT_VARIABLE installed
                RESULT_VARIABLE status)
execute_process(COMMAND "${build}/friday13" OUTPUT_VARIABLE built)
string(REGEX MATCHALL "\n" lines "${installed}")
list(LENGTH lines lines)
if(NOT status EQUAL 0 OR NOT installed STREQUAL built OR NOT lines EQUAL 103
   OR NOT installed MATCHES "\nCelkem - 172\n$")
    message(FATAL_ERROR "release: the distcheck's installed program (status ${status}) did not "
                        "print the report of the program it built and tested:\n${installed}")
endif()

# SHA256SUMS, in sha256sum's format and sorted by name, comes last: it is
# there only when everything before it passed.
set(names "")
foreach(artifact IN LISTS artifacts)
    get_filename_component(name "${artifact}" NAME)
    if(NOT artifact STREQUAL name)
        file(COPY_FILE "${root}/build/${artifact}" "${out}/${name}")
    endif()
    list(APPEND names "${name}")
endforeach()
list(SORT names)
set(sums "")
foreach(name IN LISTS names)
    file(SHA256 "${out}/${name}" hash)
    string(APPEND sums "${hash}  ${name}\n")
endforeach()
file(WRITE "${out}/SHA256SUMS.partial" "${sums}")
file(RENAME "${out}/SHA256SUMS.partial" "${out}/SHA256SUMS")
list(LENGTH names count)
execute_process(COMMAND chmod -R u+w "${check}")
file(REMOVE_RECURSE "${check}")
message(STATUS "release ${version}: ${count} files and SHA256SUMS in ${out}")

# The signatures of a release: SHA256SUMS.asc, an armored detached OpenPGP
# signature of SHA256SUMS, and the apt repository's InRelease and
# Release.gpg, all made with the key that the environment variable
# FRIDAY13_SIGNING_KEY names in the builder's own gpg keyring (GNUPGHOME, and
# the gpg-agent for any passphrase); and the public key as apt takes it. No
# key or passphrase is ever part of the project. Included by release.cmake.

# Sets variable to the key, after checking that gpg has its secret part; or
# to nothing, and says so, when no key is named.
function(friday13_signing_key variable)
    set(key "$ENV{FRIDAY13_SIGNING_KEY}")
    set(${variable} "${key}" PARENT_SCOPE)
    if(NOT key)
        message(STATUS "release: no signature: FRIDAY13_SIGNING_KEY names no key")
        return()
    endif()
    find_program(FRIDAY13_GPG gpg)
    if(NOT FRIDAY13_GPG)
        message(FATAL_ERROR "release: FRIDAY13_SIGNING_KEY is set, and signing needs gpg "
                            "(Debian's package gpg)")
    endif()
    execute_process(COMMAND "${FRIDAY13_GPG}" --batch --list-secret-keys "${key}"
                    RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "release: FRIDAY13_SIGNING_KEY is '${key}', and gpg has no secret "
                            "key of that name in its keyring")
    endif()
endfunction()

# Runs gpg with key and the arguments, stopping with what gpg said when it
# fails.
function(friday13_gpg key what)
    execute_process(COMMAND "${FRIDAY13_GPG}" --batch --yes --local-user "${key}" ${ARGN}
                    RESULT_VARIABLE status ERROR_VARIABLE error)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "release: gpg could not ${what} with '${key}':\n${error}")
    endif()
endfunction()

# Writes file.asc, the signature of file with key.
function(friday13_sign key file)
    friday13_gpg("${key}" "sign ${file}" --armor --detach-sign --output "${file}.asc" "${file}")
endfunction()

# Signs the Release file of the apt suite in dir as apt reads it: InRelease
# (signed in line) and Release.gpg (detached).
function(friday13_sign_repository key dir)
    friday13_gpg("${key}" "sign ${dir}/Release" --clearsign --output "${dir}/InRelease"
                 "${dir}/Release")
    friday13_gpg("${key}" "sign ${dir}/Release" --armor --detach-sign --output "${dir}/Release.gpg"
                 "${dir}/Release")
endfunction()

# Writes file, the public part of key, as apt's Signed-By takes it.
function(friday13_export_key key file)
    execute_process(COMMAND "${FRIDAY13_GPG}" --batch --export "${key}" OUTPUT_FILE "${file}"
                    RESULT_VARIABLE status ERROR_VARIABLE error)
    file(SIZE "${file}" size)
    if(NOT status EQUAL 0 OR size EQUAL 0)
        message(FATAL_ERROR "release: gpg could not export the public key '${key}':\n${error}")
    endif()
endfunction()

# Sets variable to the fingerprint of key's primary key.
function(friday13_key_fingerprint key variable)
    execute_process(COMMAND "${FRIDAY13_GPG}" --batch --with-colons --fingerprint "${key}"
                    OUTPUT_VARIABLE colons RESULT_VARIABLE status ERROR_VARIABLE error)
    # gpg's machine-readable lines: the first "fpr" is the primary key's.
    if(NOT status EQUAL 0 OR NOT colons MATCHES "\nfpr:::::::::([0-9A-F]+):")
        message(FATAL_ERROR "release: gpg gave no fingerprint of '${key}':\n${error}")
    endif()
    set(${variable} "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()

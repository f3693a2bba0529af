# The signature of a release's SHA256SUMS: SHA256SUMS.asc, an armored
# detached OpenPGP signature made with the key that the environment variable
# FRIDAY13_SIGNING_KEY names in the builder's own gpg keyring (GNUPGHOME, and
# the gpg-agent for any passphrase). No key or passphrase is ever part of the
# project. Included by release.cmake.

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

# Writes file.asc, the signature of file with key.
function(friday13_sign key file)
    execute_process(COMMAND "${FRIDAY13_GPG}" --batch --yes --armor --local-user "${key}"
                            --detach-sign --output "${file}.asc" "${file}"
                    RESULT_VARIABLE status ERROR_VARIABLE error)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "release: gpg could not sign ${file} with '${key}':\n${error}")
    endif()
endfunction()

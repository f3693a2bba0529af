# Runs the Windows test programs under wine, in a wine prefix of the build's
# own. wine's background processes hold on to a test's output until the
# wineserver exits, so one wineserver is kept up for the whole test run
# instead of one per test.
find_program(FRIDAY13_WINEBOOT wineboot REQUIRED)
find_program(FRIDAY13_WINESERVER wineserver REQUIRED)
set(wine_env "${CMAKE_COMMAND}" -E env "WINEPREFIX=${PROJECT_BINARY_DIR}/wine" WINEDEBUG=-all)

# Made before the tests are discovered, so that its first-run messages and its
# few seconds fall into the build rather than into a test.
add_custom_command(
    OUTPUT "${PROJECT_BINARY_DIR}/wine/system.reg"
    COMMAND ${wine_env} "${FRIDAY13_WINEBOOT}" --init
    COMMAND ${wine_env} "${FRIDAY13_WINESERVER}" --wait
    COMMENT "Creating the wine prefix")
add_custom_target(friday13_wine_prefix DEPENDS "${PROJECT_BINARY_DIR}/wine/system.reg")

add_test(NAME wineserver_start
         COMMAND "${CMAKE_COMMAND}" "-DWINESERVER=${FRIDAY13_WINESERVER}"
                 "-DWINEBOOT=${FRIDAY13_WINEBOOT}" -P "${CMAKE_CURRENT_LIST_DIR}/wineserver_start.cmake")
add_test(NAME wineserver_stop COMMAND "${FRIDAY13_WINESERVER}" -k)
set_tests_properties(wineserver_start wineserver_stop PROPERTIES
                     ENVIRONMENT "WINEPREFIX=${PROJECT_BINARY_DIR}/wine;WINEDEBUG=-all")
set_tests_properties(wineserver_start PROPERTIES FIXTURES_SETUP wine)
set_tests_properties(wineserver_stop PROPERTIES FIXTURES_CLEANUP wine)

# A test program runs under wine in that prefix; its tests require the
# fixture "wine".
function(friday13_run_under_wine target)
    set_target_properties(${target} PROPERTIES
                          CROSSCOMPILING_EMULATOR "${wine_env};${CMAKE_CROSSCOMPILING_EMULATOR}")
    add_dependencies(${target} friday13_wine_prefix)
endfunction()

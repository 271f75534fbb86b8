# End-to-end tests of sign-in through the default browser, deep links and
# start-up in the real local client, with the stand-in web application as
# the peer. The scripts switch to Debian's python3 (python3-gi) themselves.
if(NOT TARGET dovra-derez-local)
  return()
endif()

find_program(DOVRA_PYTHON3 python3)
if(DOVRA_PYTHON3)
  foreach(name deep_link startup)
    if(EXISTS ${CMAKE_SOURCE_DIR}/tests/e2e/${name}_test.py)
      add_test(NAME ${name}_e2e
               COMMAND ${DOVRA_PYTHON3} ${CMAKE_SOURCE_DIR}/tests/e2e/${name}_test.py
                       $<TARGET_FILE_DIR:dovra-derez-local>)
      # Every test that starts a local client shares its fixed ports.
      set_tests_properties(${name}_e2e PROPERTIES LABELS e2e TIMEOUT 180
                           RESOURCE_LOCK "dovra_local_client;dovra_standin")
    endif()
  endforeach()
endif()

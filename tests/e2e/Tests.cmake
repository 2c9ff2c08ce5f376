# End-to-end tests of the Linux executable: settings folders and zip archives built by Python's zipfile
# in a temporary folder, one run of exchange-filter each, the output archives read back by zipfile.
if(NOT WIN32)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  set(E2E_ARGUMENTS --program $<TARGET_FILE:exchange-filter>)
  if(TARGET exchange-gen)
    list(APPEND E2E_ARGUMENTS --generator $<TARGET_FILE:exchange-gen>)
  endif()
  add_test(NAME e2e COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/PipelineEndToEnd.py ${E2E_ARGUMENTS})
  set_tests_properties(e2e PROPERTIES TIMEOUT 600)
endif()

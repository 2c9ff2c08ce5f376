# End-to-end tests of the Windows executable under Wine, with the WinRAR stand-in.
if(WIN32)
  include(${CMAKE_SOURCE_DIR}/tests/winrar/StandIn.cmake)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  # The script calls wine itself, in a Wine prefix and a Russian locale of its own.
  add_test(NAME wine-e2e
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/WineEndToEnd.py
            --program $<TARGET_FILE:exchange-filter>
            --winrar $<TARGET_FILE:winrar-standin>
            --work ${CMAKE_BINARY_DIR}/wine-e2e)
  set_tests_properties(wine-e2e PROPERTIES TIMEOUT 900)
endif()

# Read by ctest in every test directory, after GoogleTest's discovered tests
# are defined (TEST_INCLUDE_FILES, tests/CMakeLists.txt). The suite runs
# several tests at once; the few below move so much data, or flood a server so
# hard, that they run alone, so that neither they nor their neighbours wait on
# each other's share of the machine.
set(_vesk_whole_machine
  "MemoryTest\\."              # peak memory of 64 MiB and larger captures
  "SixtyFourMebibytes"         # 64 MiB kept, restored and read back
  "TensOfMegabytes"            # an INCR transfer of tens of megabytes
  "HoardingTest\\."            # thousands of readers that never read
  "MultipleFloodTest\\."       # a MULTIPLE of thousands of pairs
  "PairBoundTest\\..*FarBeyond" # 100,000 pairs refused
  "TkReaderTest\\..*20MiB")    # Tk pasting 20 MiB
get_cmake_property(_vesk_variables VARIABLES)
foreach(_vesk_list IN LISTS _vesk_variables)
  if(NOT _vesk_list MATCHES "_TESTS$")
    continue()
  endif()
  foreach(_vesk_test IN LISTS ${_vesk_list})
    foreach(_vesk_pattern IN LISTS _vesk_whole_machine)
      if(_vesk_test MATCHES "${_vesk_pattern}")
        set_tests_properties("${_vesk_test}" PROPERTIES RUN_SERIAL TRUE)
      endif()
    endforeach()
  endforeach()
endforeach()

# The tests of the Windows build (cmake/mingw-w64-x86_64.cmake), which ctest runs under wine64:
# every test above the platform that needs no pseudo-terminal, no Linux process and no sysfs,
# the Windows side of the platform where it needs no port, and whole flashes of taburner.exe under
# wine against the Linux tasim on a pseudo-terminal.

# Command line, register-level serial driver, packet exchange: against the recording port; the
# link's counters.
taburner_test(cmdline_test cmdline_test.cpp)
target_compile_definitions(cmdline_test PRIVATE TABURNER_VERSION="${PROJECT_VERSION}")
taburner_test(serial_test serial_test.cpp)
taburner_test(packet_test packet_test.cpp)
taburner_test(linkstats_test linkstats_test.cpp)
taburner_test(say_test say_test.cpp)

# The simulated line and TA.
taburner_test(sim_line_test sim_line_test.cpp)
target_link_libraries(sim_line_test PRIVATE taburner_sim)
taburner_test(sim_ta_test sim_ta_test.cpp)
target_link_libraries(sim_ta_test PRIVATE taburner_sim_ta)
taburner_test(sim_log_test sim_log_test.cpp)
target_link_libraries(sim_log_test PRIVATE taburner_sim)
taburner_test(sim_collision_test sim_collision_test.cpp)
target_link_libraries(sim_collision_test PRIVATE taburner_sim)

# Link reset, rate change, profiling and recovery and the AT dialogue, against the simulated TA.
# (The transfer's test feeds the image through cookie streams, which Windows has not, and the image
# file's test makes symbolic links and expects the C library's texts of Linux.)
taburner_test(rate_test rate_test.cpp)
target_link_libraries(rate_test PRIVATE taburner_sim)
taburner_test(dialogue_test dialogue_test.cpp)
target_link_libraries(dialogue_test PRIVATE taburner_sim)

# The trace of whole runs, the closing summary and the -JSON report (its last message comes
# through the console's wrap of printf on Windows), the JSON writer, the emulated UART. (The
# trace decoder's own test writes into an open_memstream, which Windows has not.)
taburner_test(trace_run_test trace_run_test.cpp)
target_link_libraries(trace_run_test PRIVATE taburner_sim)
taburner_test(report_test report_test.cpp)
target_link_libraries(report_test PRIVATE taburner_sim)
taburner_test(json_test json_test.cpp)
taburner_test(uart_model_test uart_model_test.cpp)

# The Windows side of the platform where it needs no port.
taburner_test(windows_port_test windows_port_test.cpp)
target_link_libraries(windows_port_test PRIVATE taburner_windows)

# Whole flashes of taburner.exe under wine against tasim, given a Linux build's tasim and mkimage
# (scripts/windows.sh passes them), and the demo flash of taburner-sim.exe.
set(TABURNER_TASIM "" CACHE FILEPATH "tasim of a Linux build, for the flashes under wine")
set(TABURNER_MKIMAGE "" CACHE FILEPATH "mkimage of a Linux build, for the flashes under wine")
if(TABURNER_TASIM AND TABURNER_MKIMAGE AND CMAKE_CROSSCOMPILING_EMULATOR)
  add_test(NAME wine_flash_test
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/wine_flash_test.sh ${TABURNER_TASIM} ${TABURNER_MKIMAGE}
            $<TARGET_FILE:taburner> $<TARGET_FILE:taburner-sim> ${CMAKE_CROSSCOMPILING_EMULATOR})
  # It maps wine's COM ports and restarts the wine server: alone, never beside the others.
  set_tests_properties(wine_flash_test PROPERTIES RUN_SERIAL TRUE TIMEOUT 600)
endif()

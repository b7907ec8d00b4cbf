# The sanitized build (preset linux32-asan): the plugin, the stand-in host and every test program
# carry AddressSanitizer and UndefinedBehaviorSanitizer, and the first report ends the program
# with a failure. The physics library is built without them; what our code does to its memory is
# still seen, since the sanitizer's allocator serves every allocation.
option(LW_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(NOT LW_SANITIZE)
  return()
endif()
if(WIN32)
  message(FATAL_ERROR "LW_SANITIZE is for the Linux test build")
endif()

set(LW_SANITIZE_FLAGS -fsanitize=address,undefined,float-cast-overflow -fno-sanitize-recover=all)
# The instrumentation confuses GCC's flow analysis into false uninitialised-use warnings inside
# the standard library; the plain build keeps the warning.
add_compile_options(${LW_SANITIZE_FLAGS} -fno-omit-frame-pointer -g -Wno-maybe-uninitialized)
add_link_options(${LW_SANITIZE_FLAGS})
# The sanitizer marks each exported global with an ODR indicator symbol; it stays inside, so that
# the plugin still shows the program that loads it exactly what the plain build shows. The plugin's
# own version script (src/platform/posix/exports.map) keeps everything but its exports inside
# already, and the linker takes one such script only.
add_link_options("$<$<AND:$<STREQUAL:$<TARGET_PROPERTY:TYPE>,SHARED_LIBRARY>,$<NOT:$<STREQUAL:$<TARGET_PROPERTY:NAME>,Limpwright>>>:LINKER:--version-script=${CMAKE_CURRENT_LIST_DIR}/sanitizers/odr-indicators.map>")
# Every test case runs through this wrapper: it gives the sanitizers their options for that case.
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/sanitizers/run-test.sh")

# The plugin's test-only fault entry (src/core/testhooks.cpp) and the stand-in's routines when
# asked to fault (hostsim/routines.cpp) store to address 0 and divide by zero on purpose, for the
# crash guard's tests: the fault must reach the processor, not end the program in the
# sanitizer's check first. The plugin's entry must also stay as small as the guard's tests
# expect (they look for the fault within its first 256 bytes), so its file is left out of the
# instrumentation whole. Set wherever a target compiles them, once every folder is known.
function(lw_exempt_deliberate_faults)
  set(pending "${CMAKE_SOURCE_DIR}")
  set(folders)
  while(pending)
    list(POP_FRONT pending folder)
    list(APPEND folders "${folder}")
    get_property(below DIRECTORY "${folder}" PROPERTY SUBDIRECTORIES)
    list(APPEND pending ${below})
  endwhile()
  set_property(SOURCE "${CMAKE_SOURCE_DIR}/src/core/testhooks.cpp" DIRECTORY ${folders}
               APPEND PROPERTY COMPILE_OPTIONS -fno-sanitize=all)
  set_property(SOURCE "${CMAKE_SOURCE_DIR}/hostsim/routines.cpp" DIRECTORY ${folders}
               APPEND PROPERTY COMPILE_OPTIONS -fno-sanitize=null)
endfunction()
cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL lw_exempt_deliberate_faults)

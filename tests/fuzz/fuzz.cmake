# libFuzzer targets, built with clang in a build of their own (TARNWICK_FUZZ=ON).
enable_testing()
set(_fuzz -fsanitize=fuzzer,address,undefined -fno-omit-frame-pointer)

# tarnwick_fuzz(NAME SOURCE LIBS...): a short run of each target is part of the tests.
function(tarnwick_fuzz name source)
  add_executable(${name} ${source})
  target_compile_options(${name} PRIVATE ${_fuzz})
  target_link_options(${name} PRIVATE ${_fuzz})
  target_link_libraries(${name} PRIVATE ${ARGN})
  set(corpus ${CMAKE_CURRENT_BINARY_DIR}/${name}_corpus)
  file(MAKE_DIRECTORY ${corpus})
  add_test(NAME ${name}_short
    COMMAND ${name} -max_total_time=20 -timeout=10 -rss_limit_mb=2048 -print_final_stats=0
            ${corpus} ${CMAKE_CURRENT_SOURCE_DIR}/tests/fuzz/corpus/${name})
  set_tests_properties(${name}_short PROPERTIES LABELS "fuzz" TIMEOUT 120)
endfunction()

# The libraries the targets use are instrumented for coverage too.
foreach(lib tarnwick_http tarnwick_nmea)
  target_compile_options(${lib} PRIVATE -fsanitize=fuzzer-no-link,address,undefined)
endforeach()
tarnwick_fuzz(nmea_fuzz tests/fuzz/nmea_fuzz.cpp tarnwick_nmea)
# Reads only a header of src/lib, so it needs no library.
tarnwick_fuzz(post_fuzz tests/fuzz/post_fuzz.cpp)
target_include_directories(post_fuzz PRIVATE src)
tarnwick_fuzz(http_fuzz tests/fuzz/http_fuzz.cpp tarnwick_http)

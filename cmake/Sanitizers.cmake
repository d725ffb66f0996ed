# Sanitizer flags for the whole build, so that every library and test is instrumented.
if(TARNWICK_SANITIZER STREQUAL "address")
  set(_san -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_compile_options(${_san})
  add_link_options(${_san})
  add_compile_definitions(TARNWICK_SANITIZER_ADDRESS=1)
elseif(TARNWICK_SANITIZER STREQUAL "thread")
  set(_san -fsanitize=thread -fno-omit-frame-pointer)
  # GCC warns that TSan does not model atomic_thread_fence, which Asio uses
  # alongside its atomics; the warning repeats for every handler type.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-tsan)
  endif()
  add_compile_options(${_san})
  add_link_options(${_san})
  add_compile_definitions(TARNWICK_SANITIZER_THREAD=1)
elseif(NOT TARNWICK_SANITIZER STREQUAL "")
  message(FATAL_ERROR "TARNWICK_SANITIZER must be '', address or thread")
endif()

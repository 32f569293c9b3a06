# kdm_add_fuzz_target(<name> SOURCES <files...> [INCLUDES <dirs...>])
#
# A libFuzzer target, never part of the test run. It needs clang with its runtime (Debian:
# clang-14 and libclang-rt-14-dev). The program's sources it names are compiled into the target
# with coverage instrumentation, so the fuzzer sees inside them; paths are relative to the
# project's root, src/ is on the include path.
#
# Its folder is a CMake project of its own as well (it calls project() when it is the top, as
# CMake wants that call in the top file itself). Built from the project with clang, the target is
# made directly (outside the default build); with another compiler it is a clang sub-build in
# <build folder>/<name>-build, made when its target is asked for.
function(kdm_add_fuzz_target name)
  cmake_parse_arguments(F "" "" "SOURCES;INCLUDES" ${ARGN})
  get_filename_component(root "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../.." ABSOLUTE)
  set(standalone OFF)
  if(CMAKE_SOURCE_DIR STREQUAL CMAKE_CURRENT_SOURCE_DIR)
    set(standalone ON)
    set(CMAKE_CXX_STANDARD 20)
    set(CMAKE_CXX_STANDARD_REQUIRED ON)
    find_package(Qt6 REQUIRED COMPONENTS Core)
    if(NOT CMAKE_BUILD_TYPE)
      set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "" FORCE)
    endif()
  endif()

  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    list(TRANSFORM F_SOURCES PREPEND "${root}/")
    add_executable(${name} ${name}.cpp ${F_SOURCES})
    if(NOT standalone)
      set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
    endif()
    list(TRANSFORM F_INCLUDES PREPEND "${root}/")
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
    target_include_directories(${name} PRIVATE "${root}/src" ${F_INCLUDES})
    target_link_libraries(${name} PRIVATE Qt6::Core)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined
                                           -fno-sanitize-recover=undefined)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    return()
  endif()

  find_program(KDM_CLANGXX NAMES clang++ clang++-14)
  if(KDM_CLANGXX)
    include(ExternalProject)
    ExternalProject_Add(${name}
      SOURCE_DIR ${CMAKE_CURRENT_SOURCE_DIR}
      BINARY_DIR ${CMAKE_CURRENT_BINARY_DIR}/${name}-build
      CMAKE_ARGS -DCMAKE_CXX_COMPILER=${KDM_CLANGXX} -DCMAKE_BUILD_TYPE=RelWithDebInfo
                 -DCMAKE_PREFIX_PATH=${CMAKE_PREFIX_PATH}
      INSTALL_COMMAND ""
      BUILD_ALWAYS ON
      EXCLUDE_FROM_ALL ON)
  endif()
endfunction()

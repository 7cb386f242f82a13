# qb_add_library(NAME target FOLDER dir [EXCLUDE regex...] DEPS ...)
# One static library per top-level folder; its sources are every .cpp below the folder.
function(qb_add_library target)
  cmake_parse_arguments(ARG "" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.h")
  foreach(rx IN LISTS ARG_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "${rx}")
  endforeach()
  list(FILTER srcs EXCLUDE REGEX "/main\\.cpp$")
  # An anchor source keeps a folder's library valid while the folder is still empty.
  set(anchor "${CMAKE_CURRENT_BINARY_DIR}/${target}_anchor.cpp")
  if(NOT EXISTS "${anchor}")
    file(WRITE "${anchor}" "namespace { [[maybe_unused]] int ${target}_anchor = 0; }\n")
  endif()
  add_library(${target} STATIC ${srcs} "${anchor}")
  target_include_directories(${target} PUBLIC "${CMAKE_SOURCE_DIR}")
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
endfunction()

# qb_add_test(target DIR subdir DEPS ...)
# One test executable per tests/ sub-folder; tests are discovered when ctest runs.
function(qb_add_test target)
  cmake_parse_arguments(ARG "" "DIR;MAIN" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       "${CMAKE_CURRENT_SOURCE_DIR}/${ARG_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/${ARG_DIR}/*.h")
  if(NOT srcs)
    return()
  endif()
  add_executable(${target} ${srcs})
  if(NOT ARG_MAIN)
    set(ARG_MAIN qb_test_main)
  endif()
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} ${ARG_MAIN} GTest::gmock)
  target_include_directories(${target} PRIVATE "${CMAKE_SOURCE_DIR}/tests")
  target_compile_definitions(${target} PRIVATE
    QB_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    QB_LLAMA_MODELS_DIR="${QB_LLAMA_MODELS_DIR}"
    QB_TOOLS_DIR="$<TARGET_FILE_DIR:qb_make_test_model>")
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()

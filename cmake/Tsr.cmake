# One static library per source folder: every .cpp/.h directly in the folder.
function(tsr_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;EXTRA" ${ARGN})
  file(GLOB _src CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  # A folder's main.cpp is its program, not part of its library.
  list(FILTER _src EXCLUDE REGEX "/main\\.cpp$")
  if(NOT _src)
    # A folder without sources yet still gives a target others can link.
    set(_stub ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
    file(WRITE ${_stub} "namespace { [[maybe_unused]] int tsrEmpty = 0; }\n")
    set(_src ${_stub})
  endif()
  add_library(${name} STATIC ${_src} ${ARG_EXTRA})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# One test program per tests/<folder>/tst_*.cpp; other .cpp files of the folder
# are fakes and fixtures shared by that folder's tests.
function(tsr_tests folder)
  # PROCESSORS: how many of ctest's job slots each test takes; the pseudo-terminal tests take
  # two, so a parallel run keeps the kernel's tty workers and the simulators from starving.
  cmake_parse_arguments(ARG "" "PROCESSORS" "DEPS" ${ARGN})
  if(NOT ARG_PROCESSORS)
    set(ARG_PROCESSORS 1)
  endif()
  set(_dir ${CMAKE_CURRENT_SOURCE_DIR}/${folder})
  file(GLOB _tests CONFIGURE_DEPENDS ${_dir}/tst_*.cpp)
  file(GLOB _shared CONFIGURE_DEPENDS ${_dir}/*.cpp ${_dir}/*.h)
  list(FILTER _shared EXCLUDE REGEX "/tst_[^/]*\\.cpp$")
  # A folder's TestApplication.cpp replaces the test main's application object; it goes
  # into every test program itself, as an archive member would never override the default.
  set(_appfile "")
  if(EXISTS ${_dir}/TestApplication.cpp)
    set(_appfile ${_dir}/TestApplication.cpp)
    list(REMOVE_ITEM _shared ${_appfile})
  endif()
  string(REPLACE "/" "_" _tag ${folder})
  set(_support "")
  set(_sharedcpp ${_shared})
  list(FILTER _sharedcpp INCLUDE REGEX "\\.cpp$")
  if(_sharedcpp)
    set(_support tsr_testfakes_${_tag})
    add_library(${_support} STATIC ${_shared})
    target_link_libraries(${_support} PUBLIC tsr_testsupport ${ARG_DEPS})
  endif()
  foreach(_t ${_tests})
    get_filename_component(_n ${_t} NAME_WE)
    set(_exe ${_tag}_${_n})
    add_executable(${_exe} ${_t} ${_appfile})
    target_link_libraries(${_exe} PRIVATE tsr_testsupport ${_support} ${ARG_DEPS})
    # Fixtures beside a test are found from its folder, not from __FILE__ (which a compiler
    # launcher may make relative).
    target_compile_definitions(${_exe} PRIVATE TSR_TEST_SOURCE_DIR="${_dir}")
    gtest_discover_tests(${_exe}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 300 PROCESSORS ${ARG_PROCESSORS}
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  endforeach()
endfunction()

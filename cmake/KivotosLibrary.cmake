# kivotos_system_sources(<list variable>): keeps the sources of the system being built for. A
# file that differs by system comes as NAME.Linux.cpp and NAME.Windows.cpp; each builds only on
# its own system.
function(kivotos_system_sources variable)
  set(sources ${${variable}})
  if(WIN32)
    list(FILTER sources EXCLUDE REGEX "\\.Linux\\.cpp$")
  else()
    list(FILTER sources EXCLUDE REGEX "\\.Windows\\.cpp$")
  endif()
  set(${variable} ${sources} PARENT_SCOPE)
endfunction()

# kivotos_library(<name> <folder> [RECURSE] [DEPS <targets>...])
# One static library per source folder; a folder without sources yet becomes an interface
# library, so that the layering can be declared before every piece exists.
function(kivotos_library name folder)
  cmake_parse_arguments(ARG "RECURSE" "" "DEPS" ${ARGN})
  if(ARG_RECURSE)
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${folder}/*.cpp")
  else()
    file(GLOB sources CONFIGURE_DEPENDS "${folder}/*.cpp")
  endif()
  kivotos_system_sources(sources)
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# kivotos_resources_beside(<target>): copies resources/ (page markup, texts) into the folder of
# the executable, where the program looks for them at run time. A changed resource file makes
# the executable build (and copy) again.
function(kivotos_resources_beside target)
  file(GLOB_RECURSE resource_files CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/resources/*")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${resource_files})
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_directory "${PROJECT_SOURCE_DIR}/resources" "$<TARGET_FILE_DIR:${target}>/resources"
    VERBATIM)
endfunction()

# Each test's time limit (ctest TIMEOUT, seconds) by its label: many times the slowest test of the
# label on this machine, so that a hang fails in minutes while a loaded machine still passes.
set(KIVOTOS_TEST_TIMEOUT_PLAIN 120)
set(KIVOTOS_TEST_TIMEOUT_SCREEN 180)
set(KIVOTOS_TEST_TIMEOUT_QEMU 600)
set(KIVOTOS_TEST_TIMEOUT_SSH 180)
set(KIVOTOS_TEST_TIMEOUT_PACKAGE 900)

# kivotos_test(<name> <folder> [ENGINE <engine>] [MATCHING <glob>] [LABELS <labels>...] DEPS <targets>...):
# one GoogleTest executable per test folder (or per group of its files, named by MATCHING, "*.cpp"
# by default). Tests run their machines on the simulated engine unless ENGINE names another.
function(kivotos_test name folder)
  cmake_parse_arguments(ARG "" "ENGINE;MATCHING" "DEPS;LABELS;PROPERTIES" ${ARGN})
  if(NOT ARG_ENGINE)
    set(ARG_ENGINE simulated)
  endif()
  if(NOT ARG_MATCHING)
    set(ARG_MATCHING "*.cpp")
  endif()
  file(GLOB sources CONFIGURE_DEPENDS "${folder}/${ARG_MATCHING}")
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  # Tests of the platform reach its internals; every test may use its test surfaces. A test
  # program links only what DEPS names (and what that links): a test of one subsystem of the
  # platform has no other in its link, so that a call the wrong way across the layers fails.
  if(folder MATCHES "^platform/")
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/platform)
  endif()
  # The program's own main gives it the engine of its ENGINE by default, so that one run by hand
  # (a --gtest_filter on the binary) boots no guest unless its tests are the QEMU ones.
  set(main kivotos_test_main_${ARG_ENGINE})
  if(NOT TARGET ${main})
    add_library(${main} STATIC "${PROJECT_SOURCE_DIR}/tests/TestMain.cpp")
    target_compile_definitions(${main} PRIVATE KIVOTOS_TEST_ENGINE="${ARG_ENGINE}")
    target_link_libraries(${main} PUBLIC GTest::gmock GTest::gtest)
  endif()
  # The platform's test-only library comes first, so that the subsystems it reads follow it.
  target_link_libraries(${name} PRIVATE kivotos_platform_testing ${ARG_DEPS} GTest::gmock ${main})
  # The test programs share one folder: one copy of the resources serves them all, made before any
  # of them links (copies made by each program's own link step would race one another).
  if(NOT TARGET kivotos_test_resources)
    file(GLOB_RECURSE resource_files CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/resources/*")
    add_custom_target(kivotos_test_resources
      COMMAND ${CMAKE_COMMAND} -E copy_directory "${PROJECT_SOURCE_DIR}/resources" "${CMAKE_CURRENT_BINARY_DIR}/resources"
      SOURCES ${resource_files}
      VERBATIM)
  endif()
  add_dependencies(${name} kivotos_test_resources)
  target_compile_definitions(${name} PRIVATE
    KIVOTOS_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    KIVOTOS_BINARY_DIR="${PROJECT_BINARY_DIR}")
  # Under ctest the engine is set outright, so that a variable left in the developer's shell does
  # not change what the suite runs. One value per property: the discovery flattens lists.
  set(properties ENVIRONMENT "KIVOTOS_TEST=1" ENVIRONMENT_MODIFICATION "KIVOTOS_HOST_ENGINE=set:${ARG_ENGINE}")
  if(ARG_LABELS)
    list(APPEND properties LABELS "${ARG_LABELS}")
  endif()
  if("qemu" IN_LIST ARG_LABELS)
    list(APPEND properties TIMEOUT ${KIVOTOS_TEST_TIMEOUT_QEMU})
  elseif("gtk" IN_LIST ARG_LABELS)
    list(APPEND properties TIMEOUT ${KIVOTOS_TEST_TIMEOUT_SCREEN})
  elseif("ssh" IN_LIST ARG_LABELS)
    list(APPEND properties TIMEOUT ${KIVOTOS_TEST_TIMEOUT_SSH})
  else()
    list(APPEND properties TIMEOUT ${KIVOTOS_TEST_TIMEOUT_PLAIN})
  endif()
  # More properties for every test, in pairs (name, one value); after the label's time limit, so
  # that a TIMEOUT of their own takes its place.
  list(APPEND properties ${ARG_PROPERTIES})
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
endfunction()

# kivotos_documents_beside(<target>): puts the documents the program opens beside the
# executable: README.md (the project's page), doc/ConfigurationReference.html and the schema it
# links, doc/kivotos.schema.json.
function(kivotos_documents_beside target)
  set(readme "${PROJECT_SOURCE_DIR}/README.md")
  set(reference "${PROJECT_SOURCE_DIR}/docs/ConfigurationReference.html")
  set(schema "${PROJECT_SOURCE_DIR}/docs/kivotos.schema.json")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${readme}" "${reference}" "${schema}")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy "${readme}" "$<TARGET_FILE_DIR:${target}>/README.md"
    COMMAND ${CMAKE_COMMAND} -E make_directory "$<TARGET_FILE_DIR:${target}>/doc"
    COMMAND ${CMAKE_COMMAND} -E copy "${reference}" "$<TARGET_FILE_DIR:${target}>/doc/ConfigurationReference.html"
    COMMAND ${CMAKE_COMMAND} -E copy "${schema}" "$<TARGET_FILE_DIR:${target}>/doc/kivotos.schema.json"
    VERBATIM)
endfunction()

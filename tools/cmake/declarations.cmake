# What a folder's CMakeLists.txt can declare. Each declaration does nothing in a build that it has
# no part in. USES names libraries; every target gets the framework.

set(GENERATED ${CMAKE_BINARY_DIR}/generated)
include_directories(${CMAKE_SOURCE_DIR} ${GENERATED})
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

# Runs one of the generators in tools/preboot.
set(TOOLS ${CMAKE_SOURCE_DIR}/tools/preboot)
set(RUN_TOOL ${CMAKE_COMMAND} -E env PYTHONPATH=${CMAKE_SOURCE_DIR}/tools /usr/bin/python3 -P -m)

# Generated headers exist before anything is compiled.
add_custom_target(generated-headers)

function(_preboot_image_code target)
  target_compile_options(${target} PRIVATE ${IMAGE_FLAGS})
  add_dependencies(${target} generated-headers)
  if(target STREQUAL framework)
    target_precompile_headers(framework PRIVATE ${CMAKE_SOURCE_DIR}/framework/standard.h)
  else()
    target_precompile_headers(${target} REUSE_FROM framework)
    target_link_libraries(${target} PUBLIC framework)
  endif()
endfunction()

function(_preboot_test_code target)
  target_compile_options(${target} PRIVATE ${TEST_FLAGS})
  add_dependencies(${target} generated-headers)
  # Executables too are compiled as position-independent library code, to share the header.
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  target_compile_options(${target} PRIVATE -fPIC)
  if(target STREQUAL fake-firmware)
    target_precompile_headers(fake-firmware PRIVATE <gmock/gmock.h> <gtest/gtest.h> <map> <list>
        ${CMAKE_SOURCE_DIR}/framework/standard.h)
  else()
    target_precompile_headers(${target} REUSE_FROM fake-firmware)
    target_link_libraries(${target} PUBLIC fake-firmware)
  endif()
endfunction()

# preboot_library(name SOURCES ... [USES ...]): code that goes into images.
function(preboot_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;USES" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  _preboot_image_code(${name})
  target_link_libraries(${name} PUBLIC ${ARG_USES})
endfunction()

# preboot_strings(name [FORMS]): compiles strings/<name>/ into the library <name>-strings, whose
# header is "strings/<name>.h". FORMS marks the widths of the texts for the form browser.
function(preboot_strings name)
  cmake_parse_arguments(ARG "FORMS" "" "" ${ARGN})
  set(folder ${CMAKE_CURRENT_SOURCE_DIR}/strings/${name})
  set(out ${GENERATED}/strings/${name})
  file(GLOB sources CONFIGURE_DEPENDS ${folder}/*.txt)
  add_custom_command(OUTPUT ${out}.h ${out}.cpp
      COMMAND ${RUN_TOOL} preboot.strings ${folder} ${out} $<$<BOOL:${ARG_FORMS}>:--forms>
      DEPENDS ${sources} ${TOOLS}/strings.py ${TOOLS}/font.py)
  add_custom_target(${name}-header DEPENDS ${out}.h)
  add_dependencies(generated-headers ${name}-header)
  preboot_library(${name}-strings SOURCES ${out}.cpp)
endfunction()

# preboot_forms(name STRINGS folder): compiles forms/<name>/ into the library <name>-forms, whose
# header is "forms/<name>.h"; the texts are names of the string sources in STRINGS.
function(preboot_forms name)
  cmake_parse_arguments(ARG "" "STRINGS" "" ${ARGN})
  set(folder ${CMAKE_CURRENT_SOURCE_DIR}/forms/${name})
  set(out ${GENERATED}/forms/${name})
  file(GLOB sources CONFIGURE_DEPENDS ${folder}/*.txt ${ARG_STRINGS}/en-US.txt)
  add_custom_command(OUTPUT ${out}.h ${out}.cpp
      COMMAND ${RUN_TOOL} preboot.forms ${folder} ${ARG_STRINGS} ${out}
      DEPENDS ${sources} ${TOOLS}/forms.py ${TOOLS}/strings.py)
  add_custom_target(${name}-forms-header DEPENDS ${out}.h)
  add_dependencies(generated-headers ${name}-forms-header)
  preboot_library(${name}-forms SOURCES ${out}.cpp)
endfunction()

# preboot_image(Name DRIVER|APPLICATION ENTRY function GUID constant [GUID_HEADER header]
#               [REFERENCE | TEST] [SOURCES ...] [USES ...])
#
# Makes Name.efi, or on the host a module that the fake firmware loads. A feature's image goes into
# features.fv. REFERENCE marks a part of the emulated machine; TEST an image that only a machine
# with its name in `extra_images` gets.
function(preboot_image NAME)
  cmake_parse_arguments(ARG "DRIVER;APPLICATION;REFERENCE;TEST" "ENTRY;GUID;GUID_HEADER"
      "SOURCES;USES" ${ARGN})
  set(ENTRY ${ARG_ENTRY})
  set(GUID ${ARG_GUID})
  set(GUID_HEADER include/modules.h)
  if(ARG_GUID_HEADER)
    set(GUID_HEADER ${ARG_GUID_HEADER})
  endif()
  set(KIND Driver)
  set(subsystem efi_boot_service_driver)
  if(ARG_APPLICATION)
    set(KIND Application)
    set(subsystem efi_application)
  endif()
  set(group feature)
  if(ARG_REFERENCE)
    set(group reference)
  elseif(ARG_TEST)
    set(group test)
  endif()

  set(entry ${GENERATED}/entries/${NAME}.cpp)
  configure_file(${CMAKE_SOURCE_DIR}/framework/entry.cpp.in ${entry} @ONLY)
  if(PREBOOT_BUILD STREQUAL firmware)
    add_executable(${NAME} ${entry} ${ARG_SOURCES} $<TARGET_OBJECTS:runtime>)
    set_target_properties(${NAME} PROPERTIES SUFFIX .efi)
    target_link_options(${NAME} PRIVATE LINKER:--subsystem=${subsystem})
    # The map names the functions of the stripped image, for the measure of its stack.
    target_link_options(${NAME} PRIVATE LINKER:-Map=${CMAKE_BINARY_DIR}/${NAME}.map)
  else()
    add_library(${NAME} MODULE ${entry} ${ARG_SOURCES}
        ${CMAKE_SOURCE_DIR}/tests/fake/image_exports.cpp)
    set_target_properties(${NAME} PROPERTIES PREFIX "" DEFINE_SYMBOL "")
  endif()
  _preboot_image_code(${NAME})
  target_link_libraries(${NAME} PUBLIC ${ARG_USES})
  set_property(GLOBAL APPEND_STRING PROPERTY IMAGE_LIST "${NAME} ${KIND} ${group} ${GUID}\n")
  set_property(GLOBAL APPEND PROPERTY IMAGE_TARGETS ${NAME})
endfunction()

# preboot_test_library(name SOURCES ... [USES ...]): fixtures that several programs share.
function(preboot_test_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;USES" ${ARGN})
  if(NOT PREBOOT_BUILD STREQUAL firmware)
    add_library(${name} STATIC ${ARG_SOURCES})
    _preboot_test_code(${name})
    target_link_libraries(${name} PUBLIC ${ARG_USES})
  endif()
endfunction()

function(_preboot_program name all)
  cmake_parse_arguments(ARG "" "" "SOURCES;USES;IMAGES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  _preboot_test_code(${name})
  target_link_libraries(${name} PUBLIC ${ARG_USES})
  # The images that the program loads take the hardware seam from it.
  set_target_properties(${name} PROPERTIES ENABLE_EXPORTS ON DEFINE_SYMBOL "")
  add_custom_target(${name}-ready)
  add_dependencies(${name}-ready ${name} EmulationDxe PlatformDxe ${ARG_IMAGES})
  if(NOT TARGET ${all})
    add_custom_target(${all})
  endif()
  add_dependencies(${all} ${name}-ready)
endfunction()

# preboot_tests(SOURCES ... [USES ...] [IMAGES ...]): the folder's host tests, and the images that
# they load besides EmulationDxe and PlatformDxe. The folders of a feature add their tests to one
# program, named for the feature.
function(preboot_tests)
  if(PREBOOT_BUILD STREQUAL host)
    # The program is named for the top folder, which ./preboot test takes.
    file(RELATIVE_PATH place ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
    string(REGEX REPLACE "/.*" "" folder ${place})
    set(name ${folder}-tests)
    if(TARGET ${name})
      cmake_parse_arguments(ARG "" "" "SOURCES;USES;IMAGES" ${ARGN})
      target_sources(${name} PRIVATE ${ARG_SOURCES})
      target_link_libraries(${name} PUBLIC ${ARG_USES})
      if(ARG_IMAGES)
        add_dependencies(${name}-ready ${ARG_IMAGES})
      endif()
    else()
      _preboot_program(${name} programs ${ARGN})
      target_link_libraries(${name} PUBLIC gtest_main)
    endif()
  endif()
endfunction()

# preboot_fuzzer(name SOURCES ... [USES ...] [IMAGES ...]): a libFuzzer target. Its seeds and
# regression inputs are in tests/corpus/<name>/.
function(preboot_fuzzer name)
  if(PREBOOT_BUILD STREQUAL fuzz)
    _preboot_program(${name}-fuzzer programs ${ARGN})
    target_link_options(${name}-fuzzer PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name}-fuzzer PRIVATE -l:libstdc++.so.6)
  endif()
endfunction()

# preboot_bench(name SOURCES ... [USES ...] [IMAGES ...]): tests, built with optimisation and
# without sanitizers, that take figures with tests/fake/bench.h.
function(preboot_bench name)
  if(PREBOOT_BUILD STREQUAL bench)
    _preboot_program(${name}-bench programs ${ARGN})
    target_link_libraries(${name}-bench PUBLIC gtest_main)
  endif()
endfunction()

# Lists the images for the tools, and packs the features' into features.fv.
function(preboot_finish)
  get_property(list GLOBAL PROPERTY IMAGE_LIST)
  get_property(targets GLOBAL PROPERTY IMAGE_TARGETS)
  file(CONFIGURE OUTPUT images.txt CONTENT "${list}")
  if(PREBOOT_BUILD STREQUAL firmware)
    add_custom_command(OUTPUT features.fv
        COMMAND ${RUN_TOOL} preboot.volume ${CMAKE_BINARY_DIR}
        DEPENDS ${targets} images.txt ${TOOLS}/volume.py)
    add_custom_target(features ALL DEPENDS features.fv)
  endif()
endfunction()

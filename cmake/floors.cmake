# The program's folders as floors (cmake/floors.txt, from the ground up).
# Each folder is a static library that links only the floor directly below
# it, which brings the lower ones; folders on one floor do not link each
# other. A file that calls into a higher floor, or into another folder of its
# own floor, then finds nothing to link against: the link check below makes
# that fail every time.

set(VRN_FLOORS_FILE "${CMAKE_SOURCE_DIR}/cmake/floors.txt")
set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${VRN_FLOORS_FILE}")

# VRN_FLOORS: every folder, lower floors first. VRN_FOLDERS_BELOW_<folder>:
# the folders on the floors below that folder's, which it may reach.
set(VRN_FLOORS "")
set(floor_below "")
file(STRINGS "${VRN_FLOORS_FILE}" floor_lines)
foreach(line IN LISTS floor_lines)
  string(REGEX REPLACE "#.*" "" line "${line}")
  string(STRIP "${line}" line)
  if(line STREQUAL "")
    continue()
  endif()
  string(REGEX REPLACE "[ \t]+" ";" floor "${line}")
  foreach(folder IN LISTS floor)
    set(VRN_FOLDERS_BELOW_${folder} ${VRN_FLOORS})
    # Platform files carry a suffix (_win / _linux) and are picked here;
    # portable files carry no #ifdef. main() belongs to the program itself.
    file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/${folder}/*.cpp")
    vrn_select_platform_files(sources)
    list(FILTER sources EXCLUDE REGEX "/program/main\\.cpp$")
    add_library(vrn_${folder} STATIC ${sources})
    vrn_warnings(vrn_${folder})
    vrn_link_platform(vrn_${folder} ${folder})
    if(floor_below STREQUAL "")
      target_include_directories(vrn_${folder} PUBLIC "${CMAKE_SOURCE_DIR}" "${CMAKE_BINARY_DIR}/generated")
      vrn_platform_ground(vrn_${folder})
    else()
      list(TRANSFORM floor_below PREPEND vrn_ OUTPUT_VARIABLE libraries_below)
      target_link_libraries(vrn_${folder} PUBLIC ${libraries_below})
    endif()
  endforeach()
  list(APPEND VRN_FLOORS ${floor})
  set(floor_below ${floor})
endforeach()

# The link check: each floor's library linked whole into a small program with
# only the floors below it. The linker then has to find every function that
# any file of the floor calls, and a call upward or sideways fails with
# "undefined reference" (as part of every build), even where the program
# itself would never pull the file that makes it. A program rather than a
# shared library, so the floors need no position-independent code.
# The Linux build runs it: the portable files are the same in both builds,
# and a MinGW link of each floor would cost the Windows build far more.
if(NOT WIN32)
  # The check programs are never run: they are linked without debugging
  # data, and by lld where the compiler finds it, which takes a fraction of
  # the time of the default linker (gold, as fast, floods a sanitizer build
  # with warnings about the sanitizer's own symbols).
  include(CheckLinkerFlag)
  check_linker_flag(CXX "-fuse-ld=lld" VRN_FLOOR_CHECK_LLD)
  set(floor_check_main "${CMAKE_BINARY_DIR}/generated/floor_check_main.cpp")
  file(CONFIGURE OUTPUT "${floor_check_main}" CONTENT "int main() { return 0; }\n")
  add_library(vrn_floor_check_main OBJECT "${floor_check_main}")
  foreach(folder IN LISTS VRN_FLOORS)
    add_executable(vrn_${folder}_floor_check $<TARGET_OBJECTS:vrn_floor_check_main>)
    target_link_libraries(vrn_${folder}_floor_check PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,vrn_${folder}>")
    target_link_options(vrn_${folder}_floor_check PRIVATE -Wl,--strip-debug $<$<BOOL:${VRN_FLOOR_CHECK_LLD}>:-fuse-ld=lld>)
    set_target_properties(vrn_${folder}_floor_check PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/floor-check")
  endforeach()
endif()

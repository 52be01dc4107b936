# Fails when a file of src/<folder>/ includes a header of a subsystem that
# comes after its own folder in the build order: each subsystem may use only
# the ones before it. Run by ctest as
#   cmake -DSOURCE_DIR=<tree> "-DSUBSYSTEMS=common;data;..." -P CheckLayering.cmake
if(NOT SOURCE_DIR OR NOT SUBSYSTEMS)
  message(FATAL_ERROR "CheckLayering needs SOURCE_DIR and SUBSYSTEMS")
endif()

set(faults)
set(checked 0)
list(LENGTH SUBSYSTEMS count)
foreach(sub IN LISTS SUBSYSTEMS)
  list(FIND SUBSYSTEMS ${sub} rank)
  file(GLOB_RECURSE files ${SOURCE_DIR}/src/${sub}/*.h ${SOURCE_DIR}/src/${sub}/*.hpp
       ${SOURCE_DIR}/src/${sub}/*.cpp ${SOURCE_DIR}/src/${sub}/*.in)
  foreach(file IN LISTS files)
    math(EXPR checked "${checked} + 1")
    file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<][a-z]+/")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[\"<]([a-z]+)/.*$" "\\1" used "${line}")
      list(FIND SUBSYSTEMS ${used} usedRank)
      if(usedRank GREATER rank)
        file(RELATIVE_PATH rel ${SOURCE_DIR} ${file})
        string(STRIP "${line}" line)
        list(APPEND faults "${rel} (${sub}) includes a header of ${used}, which comes after it: ${line}")
      endif()
    endforeach()
  endforeach()
endforeach()

if(checked EQUAL 0)
  message(FATAL_ERROR "CheckLayering found no source file under ${SOURCE_DIR}/src")
endif()
if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "Upward includes:\n  ${text}")
endif()
message(STATUS "${checked} files of ${count} subsystems include only lower ones")

# Writes the fuzz targets' seeds afresh with make_seeds.py into WORK and fails unless they are those
# of fuzz/corpus/ to the byte, file for file: a corpus left stale by a change of an input's encoding
# or of the frame loop's keys still runs, but no longer reaches what its seeds were written for.
foreach(var PYTHON SOURCE_DIR WORK)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_seeds.cmake needs -D${var}=...")
  endif()
endforeach()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
execute_process(COMMAND ${PYTHON} ${SOURCE_DIR}/fuzz/make_seeds.py ${WORK} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "make_seeds.py failed (${status})")
endif()

file(GLOB_RECURSE fresh RELATIVE ${WORK} ${WORK}/*)
file(GLOB_RECURSE kept RELATIVE ${SOURCE_DIR}/fuzz/corpus ${SOURCE_DIR}/fuzz/corpus/*)
list(SORT fresh)
list(SORT kept)
if(NOT fresh STREQUAL kept)
  message(FATAL_ERROR "fuzz/corpus/ holds ${kept}, make_seeds.py writes ${fresh}: "
                      "run fuzz/make_seeds.py")
endif()
foreach(seed IN LISTS fresh)
  file(SHA256 ${WORK}/${seed} a)
  file(SHA256 ${SOURCE_DIR}/fuzz/corpus/${seed} b)
  if(NOT a STREQUAL b)
    message(FATAL_ERROR "fuzz/corpus/${seed} is stale: run fuzz/make_seeds.py")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK})

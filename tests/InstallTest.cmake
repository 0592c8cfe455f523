# Installs the build into a fresh prefix, then configures, builds and runs
# the example against the installed package only.
file(REMOVE_RECURSE "${WORK_DIR}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${WORK_DIR}/prefix"
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "install failed")
endif()
# A package built with sanitizers needs a program built with them too (their
# runtime must come first); it then checks the run itself, leaks included.
set(flags)
if(SANITIZE)
  set(flags "-DCMAKE_CXX_FLAGS=-fsanitize=${SANITIZE}"
            "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=${SANITIZE}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -S "${SOURCE_DIR}/examples" -B "${WORK_DIR}/example"
                        -DCMAKE_PREFIX_PATH=${WORK_DIR}/prefix -DCMAKE_BUILD_TYPE=Release ${flags}
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "configuring the example failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build "${WORK_DIR}/example" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "building the example failed")
endif()
# Run under the leak checker when it is there: the example releases all it made.
find_program(VALGRIND valgrind)
if(VALGRIND AND NOT SANITIZE)
  set(runner ${VALGRIND} --quiet --leak-check=full --errors-for-leak-kinds=definite,indirect
             --error-exitcode=3)
endif()
execute_process(COMMAND ${runner} "${WORK_DIR}/example/kel_example" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the example failed (exit ${rc}; 3 is a leak or memory error)")
endif()

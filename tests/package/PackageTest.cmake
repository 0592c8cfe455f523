# The installed package as its users meet it; one stage per CTest test.
#   STAGE=install  installs the build into WORK_DIR/prefix; its libraries
#                  carry RUNPATH $ORIGIN; the schema the headers cite is there.
#   STAGE=example  builds the example against the prefix and runs it (under
#                  valgrind's leak checker when there, on the system allocator's
#                  copy of the core runtime when the build has one, or under
#                  the build's sanitizers).
#   STAGE=cmake    builds the consumers of tests/package (and every ```cpp
#                  block of README.md and doc/*.md) through find_package(Kel)
#                  with CXX at its default standard, warnings as errors, each
#                  with the targets its page names for it, and runs them; the one
#                  on the codec alone (own_schema) must not need libquonImpl.
#   STAGE=pkgconfig builds the consumers through pkg-config (kel; kel kel-json;
#                  kel kel-change; kel-json with a library of its own; kel-all
#                  with gmock_main) and runs them.
#   STAGE=python   the Python package in the prefix, imported as the docs
#                  say (PYTHONPATH, Debian's interpreter): every ```python
#                  block of README.md and doc/*.md, examples/python/example.py
#                  and typed/fields.py; then the pages' shell sessions
#                  (```text blocks of "$ kel ..." lines and their output) with
#                  the prefix's kel on the documents the example wrote.
#   STAGE=mypy     mypy --strict on the package's stubs in the prefix (every
#                  class of the catalogue), then in one run on
#                  examples/python/example.py and the scripts of typed/
#                  against them (its cache in WORK_DIR-mypy): fields.py is
#                  accepted, each mistake of mistakes.py found
#                  (check_types.py holds the errors to the scripts' marks).
#   STAGE=deb      (in WORK_DIR-deb) builds the Debian packages, unpacks them into a fresh
#                  directory, checks their libraries, Python module and the kel tool
#                  carry no RUNPATH and the HTML reference is there, runs the tool,
#                  imports the Python package, and builds and runs the example
#                  against what they hold.
# Every program runs without LD_LIBRARY_PATH, except against the unpacked
# Debian packages, where it stands for the system's library path, and under
# the leak checker, where it names the system allocator's runtime.
# PYTHON (the interpreter) and PYTHON_DIR (the package's folder under the
# prefix) are empty when the build has no Python package.
cmake_policy(VERSION 3.20)
set(prefix "${WORK_DIR}/prefix")
set(libdir "${prefix}/${LIBDIR}")
set(site "${prefix}/${PYTHON_DIR}")

function(run_python)  # ARGS... ; Debian's interpreter on the package in ${site}
  run(${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH "PYTHONPATH=${site}"
      PYTHONDONTWRITEBYTECODE=1 PYTHONNOUSERSITE=1 ${PYTHON} ${ARGN})
endfunction()

function(run)  # COMMAND... ; fails the test with the command's output
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  message("${out}")
  if(NOT rc EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "failed (exit ${rc}): ${command}")
  endif()
endfunction()

function(run_bare)  # a program, without LD_LIBRARY_PATH
  run(${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH ${ARGN})
endfunction()

function(runpath_of file var)
  execute_process(COMMAND readelf -d "${file}" OUTPUT_VARIABLE out RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "readelf -d ${file} failed")
  endif()
  string(REGEX MATCH "\\((RUNPATH|RPATH)\\)[^[]*\\[([^]]*)\\]" found "${out}")
  set(${var} "${CMAKE_MATCH_2}" PARENT_SCOPE)
endfunction()

function(needed_of file var)  # the libraries `file` names as NEEDED
  execute_process(COMMAND readelf -d "${file}" OUTPUT_VARIABLE out RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "readelf -d ${file} failed")
  endif()
  string(REGEX MATCHALL "\\(NEEDED\\)[^[]*\\[[^]]*\\]" found "${out}")
  set(${var} "${found}" PARENT_SCOPE)
endfunction()

function(configure_build source build)  # extra cmake options follow
  file(REMOVE_RECURSE "${build}")
  run(${CMAKE_COMMAND} -S "${source}" -B "${build}" -G "${GENERATOR}" -DCMAKE_BUILD_TYPE=Release
      ${ARGN})
  run(${CMAKE_COMMAND} --build "${build}")
endfunction()

if(STAGE STREQUAL "install")
  file(REMOVE_RECURSE "${WORK_DIR}")
  run(${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}")
  file(GLOB libraries "${libdir}/lib*.so.*.*")
  list(LENGTH libraries count)
  if(count LESS 4)
    message(FATAL_ERROR "expected the four libraries in ${libdir}, found: ${libraries}")
  endif()
  foreach(library IN LISTS libraries)
    runpath_of("${library}" runpath)
    if(NOT runpath STREQUAL "$ORIGIN")
      message(FATAL_ERROR "${library}: RUNPATH is '${runpath}', not '$ORIGIN'")
    endif()
  endforeach()
  # The JSON codec's parser is private to its shared library: no target's
  # interface names it, so consumers need not find its CMake package (the
  # linker's list of dependent libraries may name it: unknown names there
  # are ignored).
  file(STRINGS "${libdir}/cmake/Kel/KelTargets.cmake" interfaces REGEX "INTERFACE_")
  if(interfaces MATCHES "simdjson")
    message(FATAL_ERROR "KelTargets.cmake names simdjson in an interface: ${interfaces}")
  endif()
  # The header of a class names the schema line it comes from.
  file(STRINGS "${prefix}/include/kel/vm/ConfigSpec.h" cited REGEX "from .*\\.kel:[0-9]+")
  if(NOT cited MATCHES "from ([^:]+):([0-9]+)")
    message(FATAL_ERROR "kel/vm/ConfigSpec.h cites no schema line")
  endif()
  set(schema "${prefix}/share/kel/schema/${CMAKE_MATCH_1}")
  set(line "${CMAKE_MATCH_2}")
  set(cited_file "${CMAKE_MATCH_1}")
  if(NOT EXISTS "${schema}")
    message(FATAL_ERROR "${schema}, cited by kel/vm/ConfigSpec.h, is not installed")
  endif()
  file(READ "${schema}" text)
  string(REGEX REPLACE "[^-A-Za-z0-9_:,. \n{}]" "_" text "${text}")  # no list syntax in lines
  string(REPLACE "\n" ";" lines "${text}")
  math(EXPR index "${line} - 1")
  list(GET lines ${index} text)
  if(NOT text MATCHES "ConfigSpec")
    message(FATAL_ERROR "${schema}:${line} does not declare ConfigSpec: ${text}")
  endif()
  # The Python module finds the libraries of the prefix relative to itself.
  if(PYTHON_DIR)
    file(GLOB module "${site}/kel/_kel*.so")
    file(RELATIVE_PATH up "${site}/kel" "${libdir}")
    string(REGEX REPLACE "/$" "" up "${up}")
    runpath_of("${module}" runpath)
    if(NOT runpath STREQUAL "$ORIGIN/${up}")
      message(FATAL_ERROR "${module}: RUNPATH is '${runpath}', not '$ORIGIN/${up}'")
    endif()
    foreach(file __init__.py json.py py.typed __init__.pyi json.pyi vm/__init__.pyi pyrm/__init__.pyi)
      if(NOT EXISTS "${site}/kel/${file}")
        message(FATAL_ERROR "the Python package in ${site}/kel has no ${file}")
      endif()
    endforeach()
  endif()
  # The HTML reference is installed, and its page of the class cites the
  # same schema line as the header.
  set(page "${prefix}/share/doc/kel/html/t/kel.vm.ConfigSpec.html")
  if(NOT EXISTS "${prefix}/share/doc/kel/html/index.html" OR NOT EXISTS "${page}")
    message(FATAL_ERROR "the HTML reference is not installed in ${prefix}/share/doc/kel/html")
  endif()
  file(READ "${page}" html)
  string(FIND "${html}" "<dd>${cited_file}:${line}</dd>" at)
  if(at LESS 0)
    message(FATAL_ERROR "${page} does not cite ${cited_file}:${line}")
  endif()

elseif(STAGE STREQUAL "example")
  # A package built with sanitizers needs a program built with them too
  # (their runtime must come first); it then checks the run itself, leaks
  # included.
  set(flags)
  if(SANITIZE)
    set(flags "-DCMAKE_CXX_FLAGS=-fsanitize=${SANITIZE}"
              "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=${SANITIZE}")
  endif()
  configure_build("${SOURCE_DIR}/examples" "${WORK_DIR}/example" "-DCMAKE_PREFIX_PATH=${prefix}"
                  ${flags})
  # Under the leak checker when it is there: the example releases all it made.
  find_program(VALGRIND valgrind)
  set(runner)
  if(VALGRIND AND NOT SANITIZE)
    set(runner ${VALGRIND} --quiet --leak-check=full --errors-for-leak-kinds=definite,indirect
               --error-exitcode=3)
  endif()
  if(runner AND SYSTEM_RUNTIME_DIR)
    # The leak checker sees the blocks of the system's malloc only: it runs
    # the example on the build's copy of the core runtime that uses it, and
    # the installed runtime (on mimalloc) runs the example bare.
    run(${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${SYSTEM_RUNTIME_DIR} ${runner}
        "${WORK_DIR}/example/kel_example")
    run_bare("${WORK_DIR}/example/kel_example")
  else()
    run_bare(${runner} "${WORK_DIR}/example/kel_example")
  endif()

elseif(STAGE STREQUAL "cmake")
  get_filename_component(name "${CXX}" NAME)
  set(build "${WORK_DIR}/consumers-${name}")
  # The package's headers are taken as the program's own (-I, not -isystem),
  # so that their warnings count too.
  configure_build("${SOURCE_DIR}/tests/package" "${build}" "-DCMAKE_PREFIX_PATH=${prefix}"
                  "-DCMAKE_CXX_COMPILER=${CXX}" "-DCMAKE_CXX_FLAGS=-Wall -Wextra -Wshadow -Werror"
                  -DCMAKE_NO_SYSTEM_FROM_IMPORTED=ON "-DKEL_DOCS_ROOT=${SOURCE_DIR}")
  file(STRINGS "${build}/programs.txt" programs)
  foreach(program IN LISTS programs)
    run_bare("${build}/${program}")
  endforeach()
  # Kel::json brings the runtimes, not the catalogue.
  needed_of("${build}/own_schema" needed)
  if(needed MATCHES "libquonImpl" OR NOT needed MATCHES "libkeljson")
    message(FATAL_ERROR "own_schema through Kel::json needs: ${needed}")
  endif()

elseif(STAGE STREQUAL "pkgconfig")
  set(ENV{PKG_CONFIG_PATH} "${libdir}/pkgconfig")
  # As a user of a prefix outside the system's does: the standard and the
  # run-time path are the user's to give. Each consumer names the packages
  # the documentation names for it.
  function(pkgconfig_build output)  # SOURCES... MODULES ... [EXTRA ...]
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;MODULES;EXTRA")
    execute_process(COMMAND ${PKG_CONFIG} --cflags --libs ${arg_MODULES} OUTPUT_VARIABLE flags
                    RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "pkg-config --cflags --libs ${arg_MODULES} failed")
    endif()
    string(REPLACE ";" " " modules "${arg_MODULES}")
    message("pkg-config --cflags --libs ${modules}: ${flags}")
    separate_arguments(flags UNIX_COMMAND "${flags}")
    run(${CXX} -std=c++17 -Wall -Wextra -Wshadow -Werror ${arg_SOURCES} -o "${output}" ${flags}
        ${arg_EXTRA} "-Wl,-rpath,${libdir}")
  endfunction()
  set(here "${SOURCE_DIR}/tests/package")
  pkgconfig_build("${WORK_DIR}/plain-pkgconfig" SOURCES "${here}/plain.cpp" MODULES kel)
  pkgconfig_build("${WORK_DIR}/json-pkgconfig" SOURCES "${here}/json.cpp" MODULES kel kel-json)
  pkgconfig_build("${WORK_DIR}/change-pkgconfig" SOURCES "${here}/change.cpp"
                  MODULES kel kel-change)
  # The codec alone with a schema library of the program's own.
  pkgconfig_build("${WORK_DIR}/libwidgets.so" SOURCES "${here}/widgets/Widgets.cpp"
                  MODULES pyrm EXTRA -shared -fPIC)
  pkgconfig_build("${WORK_DIR}/own_schema-pkgconfig" SOURCES "${here}/own_schema.cpp"
                  MODULES kel-json EXTRA "-I${here}" "-L${WORK_DIR}" -lwidgets
                  "-Wl,-rpath,${WORK_DIR}")
  pkgconfig_build("${WORK_DIR}/testing-pkgconfig" SOURCES "${here}/testing.cpp"
                  MODULES kel-all gmock_main)
  foreach(program plain json change own_schema testing)
    run_bare("${WORK_DIR}/${program}-pkgconfig")
  endforeach()
  needed_of("${WORK_DIR}/own_schema-pkgconfig" needed)
  if(needed MATCHES "libquonImpl")
    message(FATAL_ERROR "own_schema through kel-json needs libquonImpl: ${needed}")
  endif()

elseif(STAGE STREQUAL "python")
  file(GLOB pages RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/doc/*.md")
  list(SORT pages)
  run_python("${SOURCE_DIR}/tests/package/doc_python.py" "${SOURCE_DIR}" README.md ${pages})
  file(REMOVE_RECURSE "${WORK_DIR}/python-example")
  file(MAKE_DIRECTORY "${WORK_DIR}/python-example")
  run_python("${SOURCE_DIR}/examples/python/example.py" "${WORK_DIR}/python-example")
  # The pages' shell sessions, on the two documents the example wrote.
  run_python("${SOURCE_DIR}/tests/package/doc_transcripts.py" "${prefix}/bin"
             "${WORK_DIR}/python-example" "${SOURCE_DIR}" README.md ${pages})
  run_python("${SOURCE_DIR}/tests/package/typed/fields.py")  # what the mypy stage accepts, run

elseif(STAGE STREQUAL "mypy")
  run_python(-m mypy --strict --no-error-summary --cache-dir "${WORK_DIR}-mypy" -p kel)
  # One run over the scripts, on the cache of the stubs: each error or
  # revealed type where its script marks one, nothing else.
  run_python("${SOURCE_DIR}/tests/package/check_types.py" --strict --no-error-summary
             --cache-dir "${WORK_DIR}-mypy" "${SOURCE_DIR}/examples/python/example.py"
             "${SOURCE_DIR}/tests/package/typed/fields.py"
             "${SOURCE_DIR}/tests/package/typed/mistakes.py")

elseif(STAGE STREQUAL "deb")
  set(work "${WORK_DIR}-deb")  # apart: the install stage starts afresh
  file(REMOVE_RECURSE "${work}")
  run(${CPACK} -G DEB --config "${BUILD_DIR}/CPackConfig.cmake" -B "${work}/packages")
  file(GLOB packages "${work}/packages/*.deb")
  list(LENGTH packages count)
  set(expected 8)
  if(PYTHON_DIR)
    set(expected 9)  # python3-kel
  endif()
  if(NOT count EQUAL expected)
    message(FATAL_ERROR "expected ${expected} packages, found: ${packages}")
  endif()
  set(root "${work}/root")
  foreach(package IN LISTS packages)
    run(dpkg-deb -x "${package}" "${root}")
  endforeach()
  set(usrlib "${root}/usr/${LIBDIR}")
  file(GLOB libraries "${usrlib}/lib*.so.*.*")
  list(LENGTH libraries count)
  if(count LESS 4)
    message(FATAL_ERROR "expected the four libraries in ${usrlib}, found: ${libraries}")
  endif()
  file(GLOB modules "${root}/usr/${PYTHON_DIR}/kel/_kel*.so")
  if(PYTHON_DIR AND NOT modules)
    message(FATAL_ERROR "python3-kel holds no module in /usr/${PYTHON_DIR}/kel")
  endif()
  foreach(library IN LISTS libraries modules ITEMS "${root}/usr/bin/kel")
    runpath_of("${library}" runpath)
    if(NOT runpath STREQUAL "")
      message(FATAL_ERROR "${library}: a file under /usr carries RUNPATH '${runpath}'")
    endif()
  endforeach()
  # The tool of package kel finds the catalogue through the system's library path.
  execute_process(COMMAND ${CMAKE_COMMAND} -E env "LD_LIBRARY_PATH=${usrlib}"
                          "${root}/usr/bin/kel" types "kel.vm.Config*"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT out MATCHES "data +kel\\.vm\\.ConfigSpec\n")
    message(FATAL_ERROR "kel types of the packages: exit ${rc}\n${out}${err}")
  endif()
  foreach(file bin/kel include/kel/Kel.h include/kel/Catalogue.h share/kel/schema/Kel.Vm.kel
               ${LIBDIR}/cmake/Kel/KelConfig.cmake ${LIBDIR}/pkgconfig/kel.pc
               include/kel/json/Json.h ${LIBDIR}/pkgconfig/kel-json.pc
               include/kel/change/Report.h ${LIBDIR}/pkgconfig/kel-change.pc
               include/kel/testing/Matchers.h ${LIBDIR}/pkgconfig/kel-all.pc
               share/doc/kel/html/index.html share/doc/kel/html/t/kel.vm.ConfigSpec.html)
    if(NOT EXISTS "${root}/usr/${file}")
      message(FATAL_ERROR "the packages hold no /usr/${file}")
    endif()
  endforeach()
  # python3-kel: for Debian's Python 3.11, on the library packages; its module
  # finds the catalogue through the system's library path.
  if(PYTHON_DIR)
    file(GLOB deb "${work}/packages/python3-kel_*.deb")
    execute_process(COMMAND dpkg-deb -f "${deb}" Depends OUTPUT_VARIABLE depends)
    foreach(needed "python3 (>= 3.11)" "python3 (<< 3.12)" libquonimpl1 libkelchange1 libkeljson1)
      string(FIND "${depends}" "${needed}" at)
      if(at LESS 0)
        message(FATAL_ERROR "python3-kel does not depend on ${needed}: ${depends}")
      endif()
    endforeach()
    foreach(file __init__.py py.typed __init__.pyi vm/__init__.pyi)
      if(NOT EXISTS "${root}/usr/${PYTHON_DIR}/kel/${file}")
        message(FATAL_ERROR "python3-kel holds no /usr/${PYTHON_DIR}/kel/${file}")
      endif()
    endforeach()
    run(${CMAKE_COMMAND} -E env "LD_LIBRARY_PATH=${usrlib}" "PYTHONPATH=${root}/usr/${PYTHON_DIR}"
        PYTHONDONTWRITEBYTECODE=1 ${PYTHON} -c  # lines, not `;`, which would split the list
        "import kel\nassert kel.vm.ConfigSpec(name='x').name == 'x'\nprint(kel.__file__)")
  endif()
  # The .pc files point into the unpacked tree: their paths follow them.
  set(ENV{PKG_CONFIG_PATH} "${usrlib}/pkgconfig")
  execute_process(COMMAND ${PKG_CONFIG} --variable=includedir kel OUTPUT_VARIABLE includedir
                  RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT rc EQUAL 0 OR NOT EXISTS "${includedir}/kel/Kel.h")
    message(FATAL_ERROR "kel.pc of the unpacked packages gives includedir '${includedir}'")
  endif()
  configure_build("${SOURCE_DIR}/examples" "${work}/example" "-DCMAKE_PREFIX_PATH=${root}/usr")
  run(${CMAKE_COMMAND} -E env "LD_LIBRARY_PATH=${usrlib}" "${work}/example/kel_example")

else()
  message(FATAL_ERROR "unknown STAGE '${STAGE}'")
endif()

# Turns the ```cpp blocks of Markdown pages into programs, so that a test
# compiles and runs every example the documentation shows, linked with exactly
# the libraries its page names for it. The rules that keep the blocks readable:
#   - the libraries of a block are those of the last
#     `target_link_libraries(NAME PRIVATE libraries...)` before it, in a
#     ```cmake block or in the text, within its section; a heading goes back
#     to the first such line of the page (the one every section starts from);
#   - a block that defines `main`, or GoogleTest cases (`TEST(`), is a whole
#     program, compiled as it is;
#   - in any other block, the `#include` lines go to file scope and the rest
#     becomes the body of a function, run once. The blocks of one set of
#     libraries share one translation unit (each one including <kel/Kel.h>
#     would cost seconds), whose main runs them in order and fails on an
#     escaping exception. Units are never shared between pages.
# A block runs from its fence line to the closing fence, whatever their
# indentation (blocks inside list items). `#line` directives make compiler
# errors point at the page, and each program is named after its page
# (doc/cpp.md: doc_cpp_blocks_N for a shared unit, doc_cpp_program_N for the
# block numbered N of the page), as is every line its run prints.
#
# kel_doc_snippets(ROOT OUT_DIR PROGRAMS_VAR PAGES...): writes the sources of
# the pages (paths relative to ROOT) into OUT_DIR and sets PROGRAMS_VAR to one
# entry per program, "NAME|SOURCE|LIBRARY,LIBRARY...", each page's shared
# units first. A page without a ```cpp block is fine; no block in all of them
# is an error.
function(kel_doc_snippets root out_dir programs_var)
  set(all "")
  foreach(page IN LISTS ARGN)
    string(REGEX REPLACE "\\.md$" "" stem "${page}")
    string(REGEX REPLACE "[^A-Za-z0-9]" "_" stem "${stem}")
    kel_page_snippets("${root}/${page}" "${page}" "${stem}" "${out_dir}" page_programs)
    list(APPEND all ${page_programs})
  endforeach()
  if(all STREQUAL "")
    message(FATAL_ERROR "no ```cpp block in ${ARGN}")
  endif()
  set(${programs_var} ${all} PARENT_SCOPE)
endfunction()

# kel_page_snippets(README SHOWN STEM OUT_DIR PROGRAMS_VAR): one page, shown
# in messages as SHOWN, its programs named STEM_...
function(kel_page_snippets readme shown stem out_dir programs_var)
  file(READ "${readme}" text)
  # Characters with a meaning in CMake lists, kept aside while splitting.
  string(REPLACE "\\" "@BS@" text "${text}")
  string(REPLACE ";" "@SC@" text "${text}")
  string(REPLACE "[" "@LB@" text "${text}")
  string(REPLACE "]" "@RB@" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")

  set(groups "")      # the sets of libraries of shared units, in order of appearance
  set(programs "")
  set(in_block OFF)   # in a ```cpp block
  set(fence "")       # the language of another fenced block we are in, or ""
  set(default_libs "")
  set(libs "")
  set(line_no 0)
  set(block_no 0)
  foreach(line IN LISTS lines)
    math(EXPR line_no "${line_no} + 1")
    if(NOT in_block)
      if(fence STREQUAL "")
        if(line MATCHES "^ *```cpp *$")
          if(libs STREQUAL "")
            message(FATAL_ERROR "${readme}:${line_no}: a ```cpp block before any "
                                "target_link_libraries(NAME PRIVATE ...) line")
          endif()
          set(in_block ON)
          math(EXPR block_no "${block_no} + 1")
          math(EXPR block_start "${line_no} + 1")
          set(block_includes "")
          set(block_body "")
          set(block_all "")
          continue()
        elseif(line MATCHES "^ *```([a-z]*)")
          set(fence "plain")
          if(NOT CMAKE_MATCH_1 STREQUAL "")
            set(fence "${CMAKE_MATCH_1}")
          endif()
          continue()
        elseif(line MATCHES "^#+ ")
          set(libs "${default_libs}")
          continue()
        endif()
      elseif(line MATCHES "^ *```")
        set(fence "")
        continue()
      endif()
      # The libraries a program links, from the text or a ```cmake block.
      if((fence STREQUAL "" OR fence STREQUAL "cmake") AND
         line MATCHES "target_link_libraries\\([A-Za-z0-9_]+ PRIVATE ([^)]*)\\)")
        string(STRIP "${CMAKE_MATCH_1}" libs)
        string(REGEX REPLACE " +" "," libs "${libs}")
        if(default_libs STREQUAL "")
          set(default_libs "${libs}")
        endif()
      endif()
      continue()
    endif()
    if(line MATCHES "^ *```")
      set(in_block OFF)
      if(block_all MATCHES "(^|\n)[^\n]*[ *&]main *\\(" OR block_all MATCHES "(^|\n)TEST(_F)? *\\(")
        set(name "${stem}_program_${block_no}")
        file(WRITE "${out_dir}/${name}.cpp" "#line ${block_start} \"${readme}\"\n${block_all}")
        list(APPEND programs "${name}|${out_dir}/${name}.cpp|${libs}")
      else()
        list(FIND groups "${libs}" group)
        if(group EQUAL -1)
          list(LENGTH groups group)
          list(APPEND groups "${libs}")
          set(includes_${group} "")
          set(functions_${group} "")
          set(calls_${group} "")
        endif()
        string(APPEND includes_${group} "${block_includes}")
        string(APPEND functions_${group} "void DocBlock${block_no}() {\n${block_body}}\n\n")
        string(APPEND calls_${group}
               "  Run(\"${shown} block ${block_no}, line ${block_start}\", DocBlock${block_no});\n")
      endif()
      continue()
    endif()
    string(REPLACE "@BS@" "\\" line "${line}")
    string(REPLACE "@SC@" ";" line "${line}")
    string(REPLACE "@LB@" "[" line "${line}")
    string(REPLACE "@RB@" "]" line "${line}")
    string(APPEND block_all "${line}\n")
    if(line MATCHES "^ *#include")
      string(APPEND block_includes "${line}\n")
    else()
      string(APPEND block_body "#line ${line_no} \"${readme}\"\n${line}\n")
    endif()
  endforeach()
  if(in_block)
    message(FATAL_ERROR "${readme}: a ```cpp block is not closed")
  endif()
  if(block_no EQUAL 0)
    set(${programs_var} "" PARENT_SCOPE)
    return()
  endif()

  set(units "")
  set(group 0)
  foreach(group_libs IN LISTS groups)
    set(name "${stem}_blocks_${group}")
    file(WRITE "${out_dir}/${name}.cpp"
      "// The ```cpp blocks of ${readme} that define no main and link ${group_libs},\n"
      "// one function each.\n"
      "${includes_${group}}\n#include <cstdio>\n#include <exception>\n\nnamespace {\n\n"
      "${functions_${group}}"
      "int failures = 0;\n\n"
      "void Run(const char* what, void (*block)()) {\n"
      "  try {\n    block();\n    std::printf(\"%s: ok\\n\", what);\n"
      "  } catch (const std::exception& e) {\n"
      "    std::printf(\"%s: threw %s\\n\", what, e.what());\n    ++failures;\n"
      "  } catch (...) {\n"
      "    std::printf(\"%s: threw\\n\", what);\n    ++failures;\n"
      "  }\n}\n\n}  // namespace\n\n"
      "int main() {\n${calls_${group}}  return failures == 0 ? 0 : 1;\n}\n")
    list(APPEND units "${name}|${out_dir}/${name}.cpp|${group_libs}")
    math(EXPR group "${group} + 1")
  endforeach()
  set(${programs_var} ${units} ${programs} PARENT_SCOPE)
endfunction()

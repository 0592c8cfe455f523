# Turns the ```cpp blocks of a Markdown file into programs, so that a test
# compiles and runs every example the README shows. The rule that keeps the
# blocks readable:
#   - a block that defines `main` is a whole program, compiled as it is;
#   - in any other block, the `#include` lines go to file scope and the rest
#     becomes the body of a function, run once. All such blocks share one
#     translation unit (each one including <kel/Kel.h> would cost seconds),
#     whose main runs them in order and fails on an escaping exception.
# A block runs from its fence line to the closing fence, whatever their
# indentation (blocks inside list items). `#line` directives make compiler
# errors point at README.md.
#
# kel_readme_snippets(README OUT_DIR SOURCES_VAR): writes the sources into
# OUT_DIR and sets SOURCES_VAR to them, the shared one first.
function(kel_readme_snippets readme out_dir sources_var)
  file(READ "${readme}" text)
  # Characters with a meaning in CMake lists, kept aside while splitting.
  string(REPLACE "\\" "@BS@" text "${text}")
  string(REPLACE ";" "@SC@" text "${text}")
  string(REPLACE "[" "@LB@" text "${text}")
  string(REPLACE "]" "@RB@" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")

  set(includes "")
  set(functions "")
  set(calls "")
  set(programs "")
  set(in_block OFF)
  set(line_no 0)
  set(block_no 0)
  foreach(line IN LISTS lines)
    math(EXPR line_no "${line_no} + 1")
    if(NOT in_block)
      if(line MATCHES "^ *```cpp *$")
        set(in_block ON)
        math(EXPR block_no "${block_no} + 1")
        math(EXPR block_start "${line_no} + 1")
        set(block_includes "")
        set(block_body "")
        set(block_all "")
      endif()
      continue()
    endif()
    if(line MATCHES "^ *```")
      set(in_block OFF)
      if(block_all MATCHES "(^|\n)[^\n]*[ *&]main *\\(")
        set(name "readme_program_${block_no}.cpp")
        file(WRITE "${out_dir}/${name}" "#line ${block_start} \"${readme}\"\n${block_all}")
        list(APPEND programs "${out_dir}/${name}")
      else()
        string(APPEND includes "${block_includes}")
        string(APPEND functions "void ReadmeBlock${block_no}() {\n${block_body}}\n\n")
        string(APPEND calls "  Run(\"block ${block_no}, line ${block_start}\", ReadmeBlock${block_no});\n")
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
    message(FATAL_ERROR "${readme}: no ```cpp block")
  endif()

  file(WRITE "${out_dir}/readme_blocks.cpp"
    "// The ```cpp blocks of ${readme} that define no main, one function each.\n"
    "${includes}\n#include <cstdio>\n#include <exception>\n\nnamespace {\n\n${functions}"
    "int failures = 0;\n\n"
    "void Run(const char* what, void (*block)()) {\n"
    "  try {\n    block();\n    std::printf(\"README %s: ok\\n\", what);\n"
    "  } catch (const std::exception& e) {\n"
    "    std::printf(\"README %s: threw %s\\n\", what, e.what());\n    ++failures;\n"
    "  } catch (...) {\n"
    "    std::printf(\"README %s: threw\\n\", what);\n    ++failures;\n"
    "  }\n}\n\n}  // namespace\n\n"
    "int main() {\n${calls}  return failures == 0 ? 0 : 1;\n}\n")
  set(${sources_var} "${out_dir}/readme_blocks.cpp" ${programs} PARENT_SCOPE)
endfunction()

# kel_library_settings(TARGET [EXPORT_NAME NAME]): what every library of the
# project shares. Only what the headers mark for export is visible (inline
# functions too stay hidden); the file carries the project's version and its
# major version as SOVERSION; users compile at C++17 at least; the library
# itself builds with the project's warnings (KEL_WARNINGS). EXPORT_NAME is
# the name after Kel:: in the installed package (Kel::json for keljson).
function(kel_library_settings target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "EXPORT_NAME" "")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "kel_library_settings: unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  target_compile_features(${target} PUBLIC cxx_std_17)
  target_compile_options(${target} PRIVATE ${KEL_WARNINGS})
  set_target_properties(${target} PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR})
  if(arg_EXPORT_NAME)
    set_target_properties(${target} PROPERTIES EXPORT_NAME ${arg_EXPORT_NAME})
  endif()
endfunction()

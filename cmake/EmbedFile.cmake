# Writes the bytes of the file IN to OUT as the initialiser list of a char
# array, ending in a 0, for a source to include inside braces:
#
#   const char kText[] = {
#   #include "text.inc"
#   };
#
# Run as cmake -DIN=... -DOUT=... -P EmbedFile.cmake. OUT is written only
# when its text changed, so an unchanged file rebuilds nothing.
file(READ "${IN}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
# Sixteen bytes a line.
string(REPEAT "'[^']+'," 16 line)
string(REGEX REPLACE "(${line})" "\\1\n" bytes "${bytes}")
file(CONFIGURE OUTPUT "${OUT}" CONTENT "${bytes}0\n" @ONLY)

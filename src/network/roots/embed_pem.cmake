# Turns the committed PEM file into a C++ source file defining mozilla_root_certificates(), so that the roots are
# part of the binary. Run as: cmake -DINPUT=<pem> -DOUTPUT=<cpp> -P embed_pem.cmake
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
if(hex_length EQUAL 0)
  message(FATAL_ERROR "${INPUT} is empty")
endif()
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
# About 24 bytes per line keeps the generated file readable in a diff viewer and easy on the compiler.
string(REGEX REPLACE "((0x..,){24})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp" "// Generated from ${INPUT} by embed_pem.cmake; do not edit.
#include \"network/root_certificates.h\"

namespace kvr {
namespace {

constexpr unsigned char kRoots[] = {
${bytes}
};

}  // namespace

std::string_view mozilla_root_certificates() {
  return std::string_view(reinterpret_cast<const char*>(kRoots), sizeof kRoots);
}

}  // namespace kvr
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")

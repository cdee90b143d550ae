# The hardening every build gets unless USERMAINT_HARDENING is turned off: on Linux the
# flags of Debian's hardening (dpkg-buildflags with hardening=+all): a position-independent
# program (PIE), the stack protector, _FORTIFY_SOURCE in the build types that optimise
# (it needs optimisation to work), and full RELRO (-z relro -z now); on Windows a program
# that may be loaded at any address (--dynamicbase, --high-entropy-va) and runs with data
# execution prevention (--nxcompat). Flags given by the caller (CXXFLAGS, as a Debian
# build passes them) come first and are not repeated where repeating would change them.
include(CheckCXXCompilerFlag)

set(CMAKE_POSITION_INDEPENDENT_CODE ON)
include(CheckPIESupported)
check_pie_supported(LANGUAGES CXX)

if(WIN32)
  add_link_options(LINKER:--dynamicbase LINKER:--high-entropy-va LINKER:--nxcompat)
  return()
endif()

add_compile_options(-fstack-protector-strong)
check_cxx_compiler_flag(-fcf-protection USERMAINT_HAS_CF_PROTECTION)
if(USERMAINT_HAS_CF_PROTECTION)
  add_compile_options(-fcf-protection)
endif()
# The sanitizers replace the checked functions with their own, which _FORTIFY_SOURCE would
# bypass; a level given by the caller stays as given.
if(NOT USERMAINT_SANITIZE AND NOT USERMAINT_FUZZ AND NOT CMAKE_CXX_FLAGS MATCHES "_FORTIFY_SOURCE")
  add_compile_definitions($<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:_FORTIFY_SOURCE=2>)
endif()
add_link_options(LINKER:-z,relro LINKER:-z,now)

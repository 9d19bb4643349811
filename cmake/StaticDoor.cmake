# How the door binary takes its run-times.
#
# GRENDAVO_STATIC links it as one static, position-independent program,
# when this compiler and C library can build one that runs (a C library
# without a static archive, or a toolchain whose -static-pie is broken,
# cannot); otherwise, or with GRENDAVO_STATIC off, the C++ run-time alone
# is linked in (GRENDAVO_STATIC_CXX_RUNTIME) and the C library is shared.
#
# Libraries preloaded into a static door (LD_PRELOAD) do not reach it.
include(CheckCXXSourceRuns)
include(CMakePushCheckState)

function(grendavo_static_pie_works result)
  if(DEFINED CACHE{GRENDAVO_STATIC_PIE_WORKS})
    set(${result} ${GRENDAVO_STATIC_PIE_WORKS} PARENT_SCOPE)
    return()
  endif()
  cmake_push_check_state(RESET)
  set(CMAKE_REQUIRED_LINK_OPTIONS -static-pie)
  set(CMAKE_REQUIRED_QUIET ON)
  # An exception thrown and caught: the unwinder must find its tables in a
  # static program, as the door's every run needs.
  check_cxx_source_runs([[
    struct End { int code; };
    int main() {
      try { throw End{7}; } catch (const End& e) { return e.code == 7 ? 0 : 1; }
    }
  ]] GRENDAVO_STATIC_PIE_WORKS)
  cmake_pop_check_state()
  set(${result} ${GRENDAVO_STATIC_PIE_WORKS} PARENT_SCOPE)
endfunction()

function(grendavo_link_door_runtime target)
  if(GRENDAVO_STATIC)
    grendavo_static_pie_works(works)
    if(works)
      # -static-pie holds the C++ run-time and libgcc too; GCC's driver
      # must not be given -static-libgcc beside it, or it links the shared
      # C library back in.
      target_link_options(${target} PRIVATE -static-pie)
      return()
    endif()
    message(STATUS "grendavo: this toolchain cannot link a static program that runs; "
                   "the C library stays shared")
  endif()
  if(GRENDAVO_STATIC_CXX_RUNTIME)
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
endfunction()

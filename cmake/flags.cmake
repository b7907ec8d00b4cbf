# One set of code-generation flags for the plugin and the physics library on both targets:
# SSE arithmetic in single precision gives the same values on both builds, and the host
# calls in with only 4-byte stack alignment.
set(LW_CODEGEN_FLAGS -O2 -msse2 -mfpmath=sse -mincoming-stack-boundary=2)
string(JOIN " " LW_CODEGEN_FLAGS_STRING ${LW_CODEGEN_FLAGS})

set(LW_WARNINGS -Wall -Wextra)

if(WIN32)
  set(LW_PIC_FLAG "")
else()
  # Everything linked into the shared object is position independent.
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  set(LW_PIC_FLAG "-fPIC")
endif()

include("${CMAKE_CURRENT_LIST_DIR}/sanitizers.cmake")

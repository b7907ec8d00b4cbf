# The physics library, built from the distribution's source package (fetched by
# scripts/setup) as static single-precision libraries with the plugin's own flags.
include(ExternalProject)

set(LW_BULLET_SRC "${CMAKE_SOURCE_DIR}/build/_deps/bullet-src" CACHE PATH "Unpacked bullet source")
if(NOT EXISTS "${LW_BULLET_SRC}/src/btBulletDynamicsCommon.h")
  message(FATAL_ERROR "bullet source not found at ${LW_BULLET_SRC}: run scripts/setup first")
endif()

set(_bt_bin "${CMAKE_BINARY_DIR}/_bullet")
set(_bt_libs BulletDynamics BulletCollision LinearMath)
set(_bt_byproducts)
foreach(l ${_bt_libs})
  list(APPEND _bt_byproducts "${_bt_bin}/lib/${CMAKE_STATIC_LIBRARY_PREFIX}${l}${CMAKE_STATIC_LIBRARY_SUFFIX}")
endforeach()

set(_bt_args
  -G ${CMAKE_GENERATOR}
  -DCMAKE_BUILD_TYPE=Release
  "-DCMAKE_CXX_FLAGS_RELEASE=${LW_CODEGEN_FLAGS_STRING} ${LW_PIC_FLAG} -DNDEBUG"
  "-DCMAKE_C_FLAGS_RELEASE=${LW_CODEGEN_FLAGS_STRING} ${LW_PIC_FLAG} -DNDEBUG"
  -DCMAKE_POSITION_INDEPENDENT_CODE=${CMAKE_POSITION_INDEPENDENT_CODE}
  -DBUILD_SHARED_LIBS=OFF
  "-DCMAKE_ARCHIVE_OUTPUT_DIRECTORY=${_bt_bin}/lib"
  -DUSE_DOUBLE_PRECISION=OFF
  -DUSE_GRAPHICAL_BENCHMARK=OFF
  -DUSE_SOFT_BODY_MULTI_BODY_DYNAMICS_WORLD=OFF
  -DBUILD_CPU_DEMOS=OFF
  -DBUILD_BULLET2_DEMOS=OFF
  -DBUILD_OPENGL3_DEMOS=OFF
  -DBUILD_EXTRAS=OFF
  -DBUILD_UNIT_TESTS=OFF
  -DBUILD_BULLET3=OFF
  -DBUILD_PYBULLET=OFF
  -DBUILD_ENET=OFF
  -DBUILD_CLSOCKET=OFF
  -DBUILD_EGL=OFF
  -DENABLE_VHACD=OFF
  -DINSTALL_LIBS=OFF
  -DUSE_GLUT=OFF
  -DCMAKE_DISABLE_FIND_PACKAGE_OpenGL=ON
)
if(CMAKE_TOOLCHAIN_FILE)
  list(APPEND _bt_args "-DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE}")
endif()

ExternalProject_Add(bullet_build
  SOURCE_DIR "${LW_BULLET_SRC}"
  BINARY_DIR "${_bt_bin}"
  CMAKE_ARGS ${_bt_args}
  BUILD_COMMAND ${CMAKE_COMMAND} --build . --target ${_bt_libs}
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS ${_bt_byproducts}
  LOG_CONFIGURE ON
  LOG_BUILD ON
  LOG_OUTPUT_ON_FAILURE ON
)

add_library(bullet INTERFACE)
add_dependencies(bullet bullet_build)
# Order matters for static linking: dynamics needs collision needs linear math.
target_link_libraries(bullet INTERFACE ${_bt_byproducts})
target_include_directories(bullet SYSTEM INTERFACE "${LW_BULLET_SRC}/src")

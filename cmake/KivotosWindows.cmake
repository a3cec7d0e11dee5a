# The Windows build: the SDK's headers and import libraries take the place of platform/.
#
# KIVOTOS_WINDOWS_CHECK (mingw-w64 on Linux, cmake/mingw-w64.cmake): every program source
# compiles against mingw-w64's SDK headers, with tests/windows/shim for what mingw-w64 lacks
# (C++/WinRT, XAML, ATL, the display control); config, support and hcs link against the SDK's
# import libraries and the configuration tests run under wine.
# Otherwise (MSVC with the Windows SDK): the program links C++/WinRT, ATL and the SDK.
option(KIVOTOS_WINDOWS_CHECK "Compile-only check of the Windows build with mingw-w64" OFF)

add_library(kivotos_sdk INTERFACE)
# Windows 10 and later; the wide (W) functions under the plain names; no min/max macros.
target_compile_definitions(kivotos_sdk INTERFACE _WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE NOMINMAX)
# The SDK's headers of single API sets expect windows.h to come first.
if(MSVC)
  target_compile_options(kivotos_sdk INTERFACE /FIwindows.h)
else()
  target_compile_options(kivotos_sdk INTERFACE "SHELL:-include windows.h")
endif()
target_link_libraries(kivotos_sdk INTERFACE
  computecore computenetwork virtdisk ole32 oleaut32 shell32 shlwapi dwmapi uxtheme advapi32 user32 gdi32)

if(KIVOTOS_WINDOWS_CHECK)
  set(shim "${PROJECT_SOURCE_DIR}/tests/windows/shim")
  # The program's XAML, ATL and display-control code is written in the dialect that the
  # platform's SDK face declares; the check takes those declarations, copied into the build
  # folder so that nothing else of the face comes along.
  set(dialect "${PROJECT_BINARY_DIR}/sdk-dialect")
  file(GLOB_RECURSE dialect_headers CONFIGURE_DEPENDS RELATIVE "${PROJECT_SOURCE_DIR}/platform/include"
    "${PROJECT_SOURCE_DIR}/platform/include/winrt/*.h")
  list(APPEND dialect_headers atlapp.h atlbase.h atlhost.h atlwin.h mstscax.h)
  foreach(header IN LISTS dialect_headers)
    configure_file("${PROJECT_SOURCE_DIR}/platform/include/${header}" "${dialect}/${header}" COPYONLY)
  endforeach()
  target_include_directories(kivotos_sdk SYSTEM BEFORE INTERFACE "${shim}" "${dialect}")
  # What C++/WinRT defines for config, support and hcs, which the dialect only declares.
  add_library(kivotos_windows_shim STATIC "${shim}/HResultError.cpp" "${shim}/ApplicationModel.cpp")
  target_link_libraries(kivotos_windows_shim PUBLIC kivotos_sdk)

  # nlohmann-json is header-only: the Linux copy serves, without the rest of /usr/include.
  set(KIVOTOS_NLOHMANN_JSON_INCLUDE "/usr/include" CACHE PATH "Folder holding nlohmann/json.hpp")
  file(COPY "${KIVOTOS_NLOHMANN_JSON_INCLUDE}/nlohmann" DESTINATION "${PROJECT_BINARY_DIR}/third-party")
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${PROJECT_BINARY_DIR}/third-party")
else()
  find_package(nlohmann_json 3.11 REQUIRED)
  # C++/WinRT (headers of the SDK's cppwinrt folder) and the runtime's activation.
  target_link_libraries(kivotos_sdk INTERFACE windowsapp runtimeobject)
  # ATL comes with Visual Studio; its headers name their own libraries.
endif()

# What the program links in place of the platform.
add_library(kivotos_platform INTERFACE)
target_link_libraries(kivotos_platform INTERFACE kivotos_sdk)
if(KIVOTOS_WINDOWS_CHECK)
  target_link_libraries(kivotos_platform INTERFACE kivotos_windows_shim)
endif()

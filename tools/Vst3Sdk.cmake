# The VST3 SDK: the copy that Debian ships in juce-modules-source-data. Its folder is found from the
# package's file list; set QRV_VST3_SDK_DIR to use another copy. Nothing is copied into the tree.
set(QRV_VST3_SDK_DIR "" CACHE PATH "Folder of the VST3 SDK (pluginterfaces, base, public.sdk)")
if(NOT QRV_VST3_SDK_DIR)
  execute_process(COMMAND dpkg -L juce-modules-source-data OUTPUT_VARIABLE _qrv_pkg_files
                  RESULT_VARIABLE _qrv_pkg_result ERROR_QUIET)
  if(_qrv_pkg_result EQUAL 0)
    string(REGEX MATCH "[^\n]*/VST3_SDK/pluginterfaces/base/funknown\\.h" _qrv_funknown "${_qrv_pkg_files}")
    if(_qrv_funknown)
      string(REGEX REPLACE "/pluginterfaces/base/funknown\\.h$" "" _qrv_sdk "${_qrv_funknown}")
      set(QRV_VST3_SDK_DIR "${_qrv_sdk}" CACHE PATH
          "Folder of the VST3 SDK (pluginterfaces, base, public.sdk)" FORCE)
    endif()
  endif()
endif()
if(NOT EXISTS "${QRV_VST3_SDK_DIR}/pluginterfaces/base/funknown.h")
  message(FATAL_ERROR "VST3 SDK not found: install juce-modules-source-data or set QRV_VST3_SDK_DIR")
endif()
message(STATUS "VST3 SDK: ${QRV_VST3_SDK_DIR}")

set(_qrv_sdk_sources
  pluginterfaces/base/conststringtable.cpp
  pluginterfaces/base/coreiids.cpp
  pluginterfaces/base/funknown.cpp
  pluginterfaces/base/ustring.cpp
  base/source/baseiids.cpp
  base/source/fbuffer.cpp
  base/source/fdebug.cpp
  base/source/fobject.cpp
  base/source/fstreamer.cpp
  base/source/fstring.cpp
  base/source/updatehandler.cpp
  base/thread/source/flock.cpp
  public.sdk/source/common/memorystream.cpp
  public.sdk/source/common/pluginview.cpp
  public.sdk/source/vst/vstbus.cpp
  public.sdk/source/vst/vstcomponent.cpp
  public.sdk/source/vst/vstcomponentbase.cpp
  public.sdk/source/vst/vsteditcontroller.cpp
  public.sdk/source/vst/vstinitiids.cpp
  public.sdk/source/vst/vstparameters.cpp)
list(TRANSFORM _qrv_sdk_sources PREPEND "${QRV_VST3_SDK_DIR}/")
list(APPEND _qrv_sdk_sources ${CMAKE_CURRENT_LIST_DIR}/Vst3SdkIids.cpp)

# Third-party code: built with its own warnings left alone, never -Werror.
add_library(qrv_vst3sdk STATIC ${_qrv_sdk_sources})
target_include_directories(qrv_vst3sdk SYSTEM PUBLIC "${QRV_VST3_SDK_DIR}")
target_compile_definitions(qrv_vst3sdk PUBLIC RELEASE=1)
target_compile_options(qrv_vst3sdk PRIVATE -w)
find_package(Threads REQUIRED)
target_link_libraries(qrv_vst3sdk PUBLIC Threads::Threads)

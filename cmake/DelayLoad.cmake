# Delay-import libraries for the Windows DLLs that are not KnownDLLs.
#
# Windows looks for a DLL that is not a KnownDLL in the program's own folder
# first, and this program runs elevated from a download folder. So the
# program imports only KnownDLLs directly; every other DLL is named in a
# delay-import library made here from the toolchain's import library
# (dlltool --output-delaylib) and loaded on its first call by the notify hook
# in src/platform/win32/SystemDlls.cpp, by its full path in the system folder.
#
# corvalt_delay_library(<dll base name> <out variable>) sets <out variable>
# to the path of lib<name>_delay.a in the build folder.
function(corvalt_delay_library name out)
  find_library(_import NAMES lib${name}.a NO_CACHE REQUIRED)
  set(_dir ${CMAKE_CURRENT_BINARY_DIR}/delayload)
  set(_def ${_dir}/${name}.def)
  set(_lib ${_dir}/lib${name}_delay.a)
  file(MAKE_DIRECTORY ${_dir})
  if(NOT EXISTS ${_lib} OR ${_import} IS_NEWER_THAN ${_lib})
    execute_process(COMMAND ${CMAKE_NM} -g --defined-only ${_import}
                    OUTPUT_VARIABLE _symbols RESULT_VARIABLE _rc)
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR "nm ${_import} failed")
    endif()
    string(REPLACE "\n" ";" _lines "${_symbols}")
    set(_exports "")
    foreach(_line IN LISTS _lines)
      # Code exports only: "<address> T <symbol>" (i686 symbols carry a leading
      # underscore and their stdcall "@<bytes>").
      if(_line MATCHES "^[0-9a-fA-F]+ T (.+)$")
        set(_symbol ${CMAKE_MATCH_1})
        if(CMAKE_SIZEOF_VOID_P EQUAL 4)
          string(REGEX REPLACE "^_" "" _symbol "${_symbol}")
        endif()
        list(APPEND _exports "${_symbol}")
      endif()
    endforeach()
    list(REMOVE_DUPLICATES _exports)
    list(LENGTH _exports _count)
    if(_count EQUAL 0)
      message(FATAL_ERROR "no exports found in ${_import}")
    endif()
    list(JOIN _exports "\n" _body)
    file(WRITE ${_def} "LIBRARY ${name}.dll\nEXPORTS\n${_body}\n")
    set(_machine i386:x86-64)
    set(_flags "")
    if(CMAKE_SIZEOF_VOID_P EQUAL 4)
      set(_machine i386)
      set(_flags --kill-at --as-flags=--32)
    endif()
    execute_process(COMMAND ${CMAKE_DLLTOOL} -m ${_machine} ${_flags} --input-def ${_def}
                            --dllname ${name}.dll --output-delaylib ${_lib}
                    WORKING_DIRECTORY ${_dir} RESULT_VARIABLE _rc)
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR "dlltool could not make ${_lib}")
    endif()
  endif()
  set(${out} ${_lib} PARENT_SCOPE)
endfunction()

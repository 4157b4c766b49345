// Where the program's DLLs come from. The setup runs elevated from a folder
// that other programs can write into (a download folder, a self-extracting
// package's folder), and Windows looks for a DLL that is not a KnownDLL in
// the program's own folder first, then in the current folder. So:
//  - RemoveProgramFolderFromDllSearch, called before anything else, limits
//    the search to the system folder where Windows can (the kernel's
//    SetDefaultDllDirectories) and takes the current folder out everywhere;
//  - the program imports only KnownDLLs directly, and every other system DLL
//    (comctl32, version, imm32, wininet, odbc32, ws2_32) is delay-imported:
//    the hook in SystemDlls.cpp loads it on its first call by its full path
//    in the system folder, never by its bare name;
//  - a DLL the program loads itself goes through LoadSystemDll.
#pragma once

#include "platform/win32/WideText.h"

#include <string>

namespace corvalt {

// Takes the program's folder and the current folder out of the DLL search
// (SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32) where the kernel
// has it, SetDllDirectoryW(L""), and the safe search mode for SearchPath).
// Returns true when the kernel limited the search to the system folder.
bool RemoveProgramFolderFromDllSearch();

// "<system folder>\<name>"; empty when the system folder cannot be read.
std::wstring SystemDllPath(const wchar_t* name);

// Loads a DLL of Windows by its full path in the system folder; nullptr
// (last error set) when it cannot. `name` is a bare file name.
HMODULE LoadSystemDll(const wchar_t* name);

// Loads a DLL given by its full path (a control the setup registers) with
// its own folder searched for the DLLs it needs, and the system folder.
HMODULE LoadDllWithItsFolder(const std::wstring& path);

}  // namespace corvalt

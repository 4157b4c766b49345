#!/usr/bin/env python3
"""Checks that a built setup program can load on Windows XP SP2.

Reads the PE header and import table (through MinGW's objdump) and fails when
  - the subsystem version is not 5.01,
  - a DLL other than the system's own is imported (the program ships alone),
  - a DLL is imported that is not a KnownDLL on every supported Windows:
    Windows looks for any other DLL in the program's own folder first, and
    the setup runs elevated from a folder others can write into, so such DLLs
    must be delay-imported (loaded by full path from the system folder),
  - a function that Windows XP SP2 lacks is imported (such functions must be
    looked up at run time with GetProcAddress).

Usage: check_xp_imports.py <exe>      or      check_xp_imports.py --self-test
"""
import re
import subprocess
import sys

# DLLs every supported Windows has.
SYSTEM_DLLS = {
    "kernel32.dll", "user32.dll", "gdi32.dll", "advapi32.dll", "shell32.dll", "comctl32.dll",
    "version.dll", "msvcrt.dll", "ole32.dll", "oleaut32.dll", "shlwapi.dll", "wininet.dll",
    "odbc32.dll", "comdlg32.dll", "ws2_32.dll", "riched20.dll", "imm32.dll",
}

# KnownDLLs of every supported Windows: Windows takes these from the system
# folder whatever lies beside the program. The registry's KnownDLLs lists of
# Windows XP (advapi32 comdlg32 gdi32 imagehlp kernel32 lz32 ole32 oleaut32
# olecli32 olecnv32 olesvr32 olethk32 rpcrt4 shell32 url urlmon user32
# version wininet wldap32) and of Windows 7 and 10 (advapi32 clbcatq combase
# comdlg32 coml2 difxapi gdi32 gdiplus imagehlp imm32 kernel32 msctf msvcrt
# normaliz nsi ole32 oleaut32 psapi rpcrt4 sechost setupapi shcore shell32
# shlwapi user32 wldap32 ws2_32) share the names below; msvcrt (the C
# runtime, which cannot be loaded late) is a KnownDLL from Windows 7 on and on
# Windows XP is in the \KnownDlls object folder as an import of the listed
# DLLs. version, wininet (KnownDLLs on XP only), comctl32, odbc32, riched20,
# imm32, ws2_32 and shlwapi are not KnownDLLs everywhere.
KNOWN_DLLS = {
    "kernel32.dll", "user32.dll", "gdi32.dll", "advapi32.dll", "shell32.dll", "ole32.dll", "oleaut32.dll",
    "comdlg32.dll", "rpcrt4.dll", "imagehlp.dll", "wldap32.dll", "msvcrt.dll",
}

# Functions added in Windows Vista or later (or missing from 32-bit XP SP2),
# which a compiler runtime or a careless call can pull in.
LATER_FUNCTIONS = {
    # kernel32: synchronisation and time
    "GetTickCount64", "InitializeSRWLock", "AcquireSRWLockExclusive", "AcquireSRWLockShared",
    "ReleaseSRWLockExclusive", "ReleaseSRWLockShared", "TryAcquireSRWLockExclusive",
    "TryAcquireSRWLockShared", "InitializeConditionVariable", "SleepConditionVariableCS",
    "SleepConditionVariableSRW", "WakeConditionVariable", "WakeAllConditionVariable",
    "InitOnceExecuteOnce", "InitOnceBeginInitialize", "InitOnceComplete", "InitializeCriticalSectionEx",
    "CreateEventExW", "CreateEventExA", "CreateMutexExW", "CreateSemaphoreExW", "CreateWaitableTimerExW",
    "GetSystemTimePreciseAsFileTime", "GetCurrentProcessorNumber", "FlsAlloc", "FlsFree", "FlsGetValue",
    "FlsSetValue", "GetThreadId", "InterlockedCompareExchange64", "GetLogicalProcessorInformation",
    # kernel32: files, processes, locales
    "GetFileInformationByHandleEx", "SetFileInformationByHandle", "CreateSymbolicLinkW",
    "GetFinalPathNameByHandleW", "CompareStringEx", "CompareStringOrdinal", "LCMapStringEx",
    "GetLocaleInfoEx", "GetUserDefaultLocaleName", "GetSystemDefaultLocaleName", "LocaleNameToLCID",
    "LCIDToLocaleName", "QueryFullProcessImageNameW", "GetProductInfo", "CancelIoEx",
    "GetQueuedCompletionStatusEx", "SetThreadErrorMode", "GetErrorMode", "Wow64DisableWow64FsRedirection",
    "Wow64RevertWow64FsRedirection", "AddDllDirectory", "SetDefaultDllDirectories", "CopyFileExW2",
    "CopyFile2", "CreateFile2", "GetNamedPipeClientProcessId", "GetFileVersionInfoExW",
    "GetFileVersionInfoSizeExW", "RegisterApplicationRestart",
    # advapi32
    "RegDeleteKeyExW", "RegDeleteKeyExA", "RegGetValueW", "RegGetValueA", "RegSetKeyValueW",
    "RegDeleteTreeW", "RegCopyTreeW", "RegLoadMUIStringW", "RegDeleteKeyValueW",
    # shell32, user32, comctl32
    "SHGetKnownFolderPath", "SHCreateItemFromParsingName", "SHGetStockIconInfo", "TaskDialog",
    "TaskDialogIndirect", "ChangeWindowMessageFilter", "ChangeWindowMessageFilterEx", "SetProcessDPIAware",
    "IsProcessDPIAware", "GetDpiForWindow", "SetProcessDpiAwarenessContext", "ShutdownBlockReasonCreate",
    "ShutdownBlockReasonDestroy", "RegisterPowerSettingNotification", "AddClipboardFormatListener",
}


def parse(objdump_text):
    """Returns (subsystem version tuple, {dll: [functions]})."""
    major = re.search(r"MajorSubsystemVersion\s+(\d+)", objdump_text)
    minor = re.search(r"MinorSubsystemVersion\s+(\d+)", objdump_text)
    version = (int(major.group(1)) if major else -1, int(minor.group(1)) if minor else -1)
    imports = {}
    current = None
    for line in objdump_text.splitlines():
        m = re.match(r"\s*DLL Name:\s*(\S+)", line)
        if m:
            current = m.group(1).lower()
            imports.setdefault(current, [])
            continue
        if current is None:
            continue
        m = re.match(r"\s+[0-9a-fA-F]+\s+<none>\s+[0-9a-fA-F]+\s+(\S+)|\s+[0-9a-fA-F]+\s+[0-9a-fA-F]+\s+(\S+)\s*$", line)
        if m:
            imports[current].append(m.group(1) or m.group(2))
        elif line.strip() == "" and imports[current]:
            current = None
    return version, imports


def problems(version, imports):
    found = []
    if version != (5, 1):
        found.append("subsystem version is %d.%02d, not 5.01" % version)
    for dll, functions in sorted(imports.items()):
        if dll not in SYSTEM_DLLS:
            found.append("imports %s, which is not part of Windows" % dll)
        elif dll not in KNOWN_DLLS:
            found.append("imports %s directly, which is no KnownDLL: Windows would look for it in the "
                         "program's folder first (delay-import it)" % dll)
        for fn in functions:
            if fn in LATER_FUNCTIONS:
                found.append("imports %s!%s, which Windows XP SP2 lacks" % (dll, fn))
    if not imports:
        found.append("no import table found")
    return found


SAMPLE = """
MajorSubsystemVersion\t5
MinorSubsystemVersion\t1
The Import Tables (interpreted .idata section contents)
 vma:            Hint    Time      Forward  DLL       First
\tDLL Name: KERNEL32.dll
\tvma:  Hint/Ord Member-Name Bound-To
\t6a1b8\t  283  GetTickCount64
\t6a1d0\t  291  GetLastError

\tDLL Name: WININET.dll
\tvma:  Hint/Ord Member-Name Bound-To
\t6a2a0\t  100  InternetOpenW

\tDLL Name: libstdc++-6.dll
\tvma:  Hint/Ord Member-Name Bound-To
\t6a2b8\t   12  _ZNSt8ios_base4InitC1Ev

"""


def self_test():
    version, imports = parse(SAMPLE)
    assert version == (5, 1), version
    assert imports["kernel32.dll"] == ["GetTickCount64", "GetLastError"], imports
    assert imports["wininet.dll"] == ["InternetOpenW"], imports
    found = problems(version, imports)
    assert any("GetTickCount64" in p for p in found), found
    assert any("libstdc++-6.dll" in p for p in found), found
    assert not any("GetLastError" in p for p in found), found
    assert any("wininet.dll directly" in p for p in found), found
    assert not any("kernel32.dll directly" in p for p in found), found
    v6, _ = parse(SAMPLE.replace("MinorSubsystemVersion\t1", "MinorSubsystemVersion\t2"))
    assert problems(v6, {"kernel32.dll": ["GetLastError"]}) == ["subsystem version is 5.02, not 5.01"]
    print("check_xp_imports self-test passed")


def main():
    if len(sys.argv) == 2 and sys.argv[1] == "--self-test":
        self_test()
        return 0
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    text = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", sys.argv[1]], check=True, capture_output=True,
                          text=True).stdout
    version, imports = parse(text)
    found = problems(version, imports)
    count = sum(len(f) for f in imports.values())
    for p in found:
        print("FAIL: %s: %s" % (sys.argv[1], p))
    if not found:
        print("OK: %s: subsystem 5.01, %d functions from %s" % (sys.argv[1], count, ", ".join(sorted(imports))))
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())

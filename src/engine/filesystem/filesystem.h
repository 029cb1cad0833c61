#pragma once

// The virtual file system: everything in this folder that other folders may
// use. Other folders include this header only.
//
// Start-up: process start-up calls FS::Initialize(home, lib, search paths)
// once, on the main thread, before any other file-system call; then the
// packages are loaded (FS_LoadBaseAndExtraPaks) and, once the home path and
// the single-instance lock are settled, the log file is opened
// (Log::OpenLogFile). At shutdown Log::FlushLogFile runs last.
//
// Threads: all of the file system belongs to the main thread (module
// requests are served there too), except that FS::homePath and FS::libPath
// are read-only after start-up, the path functions of FS::Path are pure,
// and an FS::File may be used on any thread by its owner. Nothing here
// takes a lock.
//
// Failures: operations report through a std::error_code& out-parameter, or
// throw (std::system_error, FS::filesystem_exception) when handed
// FS::throw_sentinel. Legacy handle misuse is a drop (Sys::DropErr).
//
// For the module file services: the snapshot of the state is
// FS::homePath, FS::libPath, FS::GetAvailablePaks(),
// FS::PakPath::GetLoadedPaks() (with each archive's descriptor) and
// FS::PakPath::GetFileMap(); legacy handles carry their owner
// (FS_Game_FOpenFileByMode, FS_CheckHandleOwner, FS_CloseAllHandlesOfOwner).

#include "filesystem/Errors.h"
#include "filesystem/Path.h"
#include "filesystem/File.h"
#include "filesystem/DirectoryRange.h"
#include "filesystem/SysPath.h"
#include "filesystem/HomePath.h"
#include "filesystem/PakInfo.h"
#include "filesystem/PakNames.h"
#include "filesystem/FileMap.h"
#include "filesystem/AvailablePaks.h"
#include "filesystem/PakPath.h"
#include "filesystem/FileSystem.h"
#include "filesystem/LegacyFiles.h"
#include "filesystem/LogFile.h"
#include "filesystem/NamedPaks.h"

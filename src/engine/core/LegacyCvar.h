#pragma once

// Console variables for the C-style code: variables created by name and read
// through their C-compatible views (Cvar::LegacyView), whose pointers stay
// valid until shutdown. A thin layer over the variable registry; main thread
// only.

#include "core/Cvar.h"

// Registers the name without a typed variable (adopting an existing record);
// null for an invalid name.
Cvar::LegacyView* Cvar_GetOrCreate(const char* name, const char* defaultValue, int flags);
Cvar::LegacyView* Cvar_FindRecord(const char* name);
// A forced set (read-only and init-only variables change; cheat protection
// still applies); a null value restores the default.
void Cvar_Set(const char* name, const char* value);
void Cvar_ResetToDefault(const char* name);
// "%i" for a whole number, else "%f".
void Cvar_SetNumber(const char* name, float value);
// The view's text, "" without a record.
const char* Cvar_GetString(const char* name);
// The view's number, 0 without a record.
float Cvar_GetFloat(const char* name);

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
// Reading by name, for a variable that another folder owns or whose name
// is chosen at run time (an owner reads its typed variables directly): the
// view's text, number or integer as the C-style code reads them (the
// leading number of the text, 0 when there is none), or the fallback while
// the variable does not exist. Typed variables of another folder are read
// with Cvar::GetTypedValue instead: their views do not know booleans.
const char* Cvar_GetString(const char* name);
float Cvar_GetFloat(const char* name, float fallback = 0.0f);
int Cvar_GetInteger(const char* name, int fallback = 0);
